// The contract cases against the POSIX platform, through its real code: the GDI cases against
// a private print server with the receipt queue (203 dpi, 80 mm roll), the console cases each
// in a child process of its own (the console is the process's one terminal; a case may free
// it), whose terminal is a pseudo-terminal of 80 x 25 cells, and the heap cases in
// this process.
#include "child_process.h"
#include "platform/model/console_model.h"
#include "platform/posix/console_internal.h"
#include "tests/contract/contract_cases.h"
#include "vprinter_server.h"

#include <gtest/gtest.h>

const char* Contract_PrinterName(void) { return "receipt"; }

std::string Contract_Row(int y) {
    if (!PosixConsole_Enter()) return "";
    std::string row = ConsoleModel_Row(&posixConsole.model, y);
    PosixConsole_Leave();
    return row;
}

uint16_t Contract_Attr(int x, int y) {
    if (!PosixConsole_Enter()) return 0;
    uint16_t attr = ConsoleModel_Inside(&posixConsole.model, x, y) ? ConsoleModel_Cell(&posixConsole.model, x, y).attr
                                                                   : 0;
    PosixConsole_Leave();
    return attr;
}

namespace {

std::string CaseName(const ::testing::TestParamInfo<ContractCase>& i) { return i.param.name; }

// Runs a case in this process.
std::string RunHere(const ContractCase& c) {
    Transcript t;
    SetLastError(0);
    c.run(&t);
    return t.Text();
}

class PosixGdiContract : public VPrinterTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(PosixGdiContract, AnswersAsTheContractSays) { EXPECT_EQ(RunHere(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, PosixGdiContract, ::testing::ValuesIn(ContractCasesOf(ContractArea_Gdi)), CaseName);

class PosixHeapContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(PosixHeapContract, AnswersAsTheContractSays) { EXPECT_EQ(RunHere(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, PosixHeapContract, ::testing::ValuesIn(ContractCasesOf(ContractArea_Heap)), CaseName);

class PosixConsoleContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(PosixConsoleContract, AnswersAsTheContractSays) {
    const ContractCase& c = GetParam();
    ChildOutcome outcome = runChild([&c](int fd) { reportText(fd, RunHere(c)); }, 20.0, true);
    ASSERT_TRUE(outcome.finished) << "the case hung; it reported: " << outcome.report;
    EXPECT_EQ(outcome.exitCode, 0) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.report, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixConsoleContract, ::testing::ValuesIn(ContractCasesOf(ContractArea_Console)),
                         CaseName);

}  // namespace
