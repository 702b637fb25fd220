// The contract cases against the recording platform. Each case runs on a fresh recording world
// whose process started with its console, with the test's failures caught: a case of calls
// that are a caller's fault must make the recording platform report one, any other case none.
#include "tests/contract/contract_cases.h"
#include "platform/recording/rec_console.h"
#include "platform/recording/recording.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

const char* Contract_PrinterName(void) { return "Receipt Printer"; }

std::string Contract_Row(int y) { return RecConsole_Row(y); }

uint16_t Contract_Attr(int x, int y) { return RecConsole_Cell(x, y).attr; }

namespace {

class RecordingContract : public ::testing::TestWithParam<ContractCase> {
protected:
    void SetUp() override {
        Rec_Reset();
        RecConsole_SetHasConsole(true);
    }
};

TEST_P(RecordingContract, AnswersAsTheContractSays) {
    const ContractCase& c = GetParam();
    Transcript t;
    ::testing::TestPartResultArray reported;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
        SetLastError(0);
        c.run(&t);
    }
    EXPECT_EQ(t.Text(), c.expected);
    if (c.misuse) {
        EXPECT_GT(reported.size(), 0) << "the recording platform let a caller's fault pass";
    } else {
        for (int k = 0; k < reported.size(); ++k)
            ADD_FAILURE() << "the recording platform reported a fault: " << reported.GetTestPartResult(k).message();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingContract, ::testing::ValuesIn(ContractCases()),
                         [](const ::testing::TestParamInfo<ContractCase>& i) { return std::string(i.param.name); });

}  // namespace
