// printertest-check: says, before printertest starts, where its pages would go and whether they
// can get there (the print server, the destination lp would choose and why, that queue's state
// and kind), with the fix for each problem; with --run it then runs printertest with a private
// trace and reports each page the run sent, from the print server's job records.
#include <cups/cups.h>
#include <cups/ipp.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Exit statuses; the manual page documents them.
enum Status {
    kReady = 0,         // the destination takes pages (--run: every page sent was printed)
    kProblem = 1,       // a problem stops the run before any page: its fix was said
    kUsage = 2,         // the command line was wrong
    kPageRefused = 3,   // --run: a page was sent and not printed
    kNoPage = 4,        // --run: the program sent no page
    kDriverQueue = 5,   // the destination is a queue with a driver, not a raw queue
    kNothingNamed = 6,  // no server and no destination were named, and there is no default
};

const char* const kName = "printertest-check";  // how this command names itself when it speaks
const int kWidth = 76;                          // columns of a line before its fold
const int kConnectMs = 5000;                    // bound on reaching the print server
const double kRequestSeconds = 10;              // bound on any one answer of the server

// How a text is shown: printable ASCII and whole UTF-8 sequences as they are, any other byte
// (control bytes, backslashes, broken sequences) as \xNN, so a name can never steer a terminal.
std::string Visible(const std::string& text) {
    std::string out;
    const unsigned char* p = (const unsigned char*)text.c_str();
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        size_t len = 0;
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            len = 1;
        } else if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
        }
        bool whole = len > 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = (p[i + k] & 0xc0) == 0x80;
        if (whole) {
            out.append(text, i, len);
            i += len;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
        }
    }
    return out;
}

// The number of characters (UTF-8 sequences) in a shown text.
int Columns(const std::string& text) {
    int count = 0;
    for (unsigned char c : text) count += (c & 0xc0) != 0x80;
    return count;
}

// Prints text folded at spaces to kWidth columns, continuation lines indented by indent; the
// text's own leading spaces are kept on its first line.
void Fold(FILE* out, const std::string& text, int indent) {
    size_t lead = text.find_first_not_of(' ');
    if (lead != std::string::npos && lead > 0) {
        fputs(text.substr(0, lead).c_str(), out);
        Fold(out, text.substr(lead), indent);
        return;
    }
    std::string line;
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        if (space > start) words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    const std::string pad(indent, ' ');
    line.clear();
    bool first = true;
    for (std::string& w : words) {
        int limit = kWidth - (first ? 0 : indent);
        // A word longer than a whole line is cut into pieces that fit.
        while (Columns(w) > limit) {
            if (!line.empty()) {
                fprintf(out, "%s%s\n", first ? "" : pad.c_str(), line.c_str());
                line.clear();
                first = false;
                limit = kWidth - indent;
            }
            size_t cut = 0;
            int cols = 0;
            while (cut < w.size() && cols < limit) {
                ++cut;
                while (cut < w.size() && ((unsigned char)w[cut] & 0xc0) == 0x80) ++cut;
                ++cols;
            }
            fprintf(out, "%s%s\n", first ? "" : pad.c_str(), w.substr(0, cut).c_str());
            w.erase(0, cut);
            first = false;
            limit = kWidth - indent;
        }
        if (w.empty()) continue;
        if (line.empty()) {
            line = w;
        } else if (Columns(line) + 1 + Columns(w) <= limit) {
            line += " " + w;
        } else {
            fprintf(out, "%s%s\n", first ? "" : pad.c_str(), line.c_str());
            first = false;
            line = w;
        }
    }
    if (!line.empty()) fprintf(out, "%s%s\n", first ? "" : pad.c_str(), line.c_str());
}

// Says one message, named by this command, folded to fit 80 columns.
void Say(const std::string& text) { Fold(stdout, std::string(kName) + ": " + text, 4); }

// Says a command the user may type, on a line of its own, indented.
void Suggest(const std::string& command) { Fold(stdout, "    " + command, 6); }

// The prefix of a command that needs the administrator: sudo, unless this is the administrator.
std::string Admin() { return geteuid() == 0 ? "" : "sudo "; }

// The value of the first line of a configuration file whose directive is key (compared without
// case), or "" when the file or the line is missing. The last such line wins, as CUPS reads it.
std::string ConfigValue(const std::string& path, const char* key) {
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return "";
    std::string value;
    char line[1024];
    size_t keyLength = strlen(key);
    while (fgets(line, sizeof line, file)) {
        char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (strncasecmp(p, key, keyLength) != 0 || (p[keyLength] != ' ' && p[keyLength] != '\t')) continue;
        p += keyLength;
        while (*p == ' ' || *p == '\t') ++p;
        size_t end = strcspn(p, " \t\r\n");
        if (end > 0) value.assign(p, end);
    }
    fclose(file);
    return value;
}

// The user's own folder of print settings, ~/.cups, or "" without a HOME.
std::string UserCupsDir() {
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.cups" : "";
}

// The folder of the system's print client settings.
std::string SystemCupsDir() {
    const char* root = getenv("CUPS_SERVERROOT");
    return root && *root ? root : "/etc/cups";
}

// A path as the user reads it, ~ standing for the home folder.
std::string Shown(const std::string& path) {
    const char* home = getenv("HOME");
    if (home && *home && path.compare(0, strlen(home), home) == 0 && path[strlen(home)] == '/') {
        return "~" + path.substr(strlen(home));
    }
    return path;
}

// The print server the client settings name and where that name came from.
struct Server {
    std::string name;    // the socket path or host[:port] the client talks to
    std::string source;  // where the name came from, in words
    bool named;          // true when the user or the administrator named it (not the default)
};

// True when a ServerName value names the server the client chose (host, host:port or socket).
bool NamesServer(const std::string& value, const std::string& chosen) {
    return !value.empty() && (value == chosen || value.compare(0, chosen.size() + 1, chosen + ":") == 0);
}

// Finds the server the print client talks to and where its name came from: CUPS_SERVER, else
// ServerName in ~/.cups/client.conf, else in the system's client.conf, else the default.
Server FindServer() {
    const std::string chosen = cupsServer();
    Server server{chosen, "the default", false};
    if (chosen[0] != '/' && ippPort() != IPP_PORT) server.name += ":" + std::to_string(ippPort());
    const char* env = getenv("CUPS_SERVER");
    std::string user = UserCupsDir().empty() ? "" : UserCupsDir() + "/client.conf";
    std::string system = SystemCupsDir() + "/client.conf";
    if (env && *env) {
        server.source = "named by CUPS_SERVER";
        server.named = true;
    } else if (!user.empty() && NamesServer(ConfigValue(user, "ServerName"), chosen)) {
        server.source = "ServerName in " + Shown(user);
        server.named = true;
    } else if (NamesServer(ConfigValue(system, "ServerName"), chosen)) {
        server.source = "ServerName in " + system;
        server.named = true;
    }
    return server;
}

// Where the destination comes from.
enum DestSource {
    kFromLpdest,
    kFromPrinter,
    kFromUserOptions,
    kFromSystemOptions,
    kFromServer,
    kFromNowhere
};

// The destination lp would choose.
struct Destination {
    std::string name;   // queue[/instance], "" when there is none
    DestSource source;  // where the choice came from
    std::string file;   // the lpoptions file, for the two lpoptions sources
};

// Words for where the destination came from.
std::string SourceWords(const Destination& dest) {
    switch (dest.source) {
    case kFromLpdest:
        return "named by LPDEST";
    case kFromPrinter:
        return "named by PRINTER";
    case kFromUserOptions:
    case kFromSystemOptions:
        return "the Default in " + Shown(dest.file);
    case kFromServer:
        return "the print server's default";
    default:
        return "nowhere";
    }
}

// Chooses the destination as lp does without the server: LPDEST, then PRINTER (unless it is
// "lp", which lp passes over), then the Default of ~/.cups/lpoptions, then of the system's.
Destination NamedDestination() {
    const char* lpdest = getenv("LPDEST");
    const char* printer = getenv("PRINTER");
    if (lpdest && *lpdest) return {lpdest, kFromLpdest, ""};
    if (printer && *printer && strcmp(printer, "lp") != 0) return {printer, kFromPrinter, ""};
    if (!UserCupsDir().empty()) {
        std::string file = UserCupsDir() + "/lpoptions";
        std::string value = ConfigValue(file, "Default");
        if (!value.empty()) return {value, kFromUserOptions, file};
    }
    std::string file = SystemCupsDir() + "/lpoptions";
    std::string value = ConfigValue(file, "Default");
    if (!value.empty()) return {value, kFromSystemOptions, file};
    return {"", kFromNowhere, ""};
}

// Gives no password: a question that wants one is refused instead of prompting.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// True when the status is the server's refusal for want of a password.
bool WantsPassword(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// The printer URI of a queue, for the server the client talks to.
std::string QueueUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    return uri;
}

// Sends a request and gives the answer (the caller deletes it; null without one).
ipp_t* Ask(http_t* http, ipp_t* request) { return cupsDoRequest(http, request, "/"); }

// The server's own default destination, "" when it has none; status is the answer's.
std::string ServerDefault(http_t* http, ipp_status_t* status) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* answer = Ask(http, request);
    *status = cupsLastError();
    std::string name;
    ipp_attribute_t* attr = answer ? ippFindAttribute(answer, "printer-name", IPP_TAG_NAME) : nullptr;
    if (attr) name = ippGetString(attr, 0, nullptr);
    ippDelete(answer);
    return name;
}

// What the server says of a queue.
struct Queue {
    ipp_status_t status;  // the answer's status
    std::string error;    // the server's words when it refused
    int state;            // printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting;       // printer-is-accepting-jobs
    std::string model;    // printer-make-and-model
    std::string message;  // printer-state-message
};

// Asks the server about a queue.
Queue AskQueue(http_t* http, const std::string& queue) {
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs", "printer-make-and-model",
                                         "printer-state-message"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* answer = Ask(http, request);
    Queue q{cupsLastError(), cupsLastErrorString() ? cupsLastErrorString() : "", 0, false, "", ""};
    if (answer) {
        ipp_attribute_t* attr;
        if ((attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM))) q.state = ippGetInteger(attr, 0);
        if ((attr = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)))
            q.accepting = ippGetBoolean(attr, 0);
        if ((attr = ippFindAttribute(answer, "printer-make-and-model", IPP_TAG_TEXT)))
            q.model = ippGetString(attr, 0, nullptr);
        if ((attr = ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT)))
            q.message = ippGetString(attr, 0, nullptr);
    }
    ippDelete(answer);
    return q;
}

// True when the server refuses to check a job for the queue for want of a password.
bool JobsWantPassword(http_t* http, const std::string& queue) {
    ipp_t* request = ippNewRequest(IPP_OP_VALIDATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/vnd.cups-raw");
    ippDelete(Ask(http, request));
    return WantsPassword(cupsLastError());
}

// Says how to start the local scheduler, which needs the administrator.
void SuggestStartingScheduler() {
    Say("start the print server (the administrator's step), with systemd:");
    Suggest(Admin() + "systemctl start cups");
    Say("or, without systemd:");
    Suggest(Admin() + "service cups start");
}

// Says the user's own way to another destination.
void SuggestOtherDestination(const Destination& dest) {
    if (dest.source == kFromLpdest || dest.source == kFromPrinter) {
        std::string var = dest.source == kFromLpdest ? "LPDEST" : "PRINTER";
        Say("or name another queue with " + var + "=QUEUE (lpstat -p lists them), or unset " + var + ".");
    } else {
        Say("or choose another queue for your own account (lpstat -p lists them):");
        Suggest("lpoptions -d QUEUE");
    }
}

// The whole check; sets queueOut to the queue the pages would go to when there is one.
Status Check(std::string* queueOut) {
    cupsSetPasswordCB2(NoPassword, nullptr);
    Server server = FindServer();
    Destination dest = NamedDestination();
    const std::string shownServer = Visible(server.name);

    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
    if (!http) {
        if (!server.named && dest.name.empty()) {
            Say("print server: " + shownServer + " (" + server.source + "), not running; no destination is named.");
            Say("no printer is set up: printertest has nowhere to print. Set the receipt printer up (man "
                "printertest), or try the program on a virtual one (man printertest-vprinter).");
            return kNothingNamed;
        }
        Say("print server: " + shownServer + " (" + server.source + "): cannot be reached, nothing answers there.");
        if (!dest.name.empty()) {
            Say("the test pages would go to '" + Visible(dest.name) + "' (" + SourceWords(dest) + ") there.");
        }
        if (server.named) {
            Say("start that server, or name one that runs (CUPS_SERVER, or ServerName in client.conf); "
                "nothing falls back to the virtual printer.");
        } else {
            SuggestStartingScheduler();
        }
        return kProblem;
    }
    httpSetTimeout(http, kRequestSeconds, nullptr, nullptr);
    Say("print server: " + shownServer + " (" + server.source + "), running.");

    ipp_status_t status = IPP_STATUS_OK;
    if (dest.name.empty()) {
        dest.name = ServerDefault(http, &status);
        dest.source = dest.name.empty() ? kFromNowhere : kFromServer;
        if (WantsPassword(status)) {
            Say("the print server wants a password before it names its default printer; printertest has no "
                "password to give.");
            httpClose(http);
            return kProblem;
        }
    }
    if (dest.name.empty()) {
        httpClose(http);
        if (!server.named) {
            Say("no default printer is set, and no destination is named: printertest has nowhere to print. Set "
                "the receipt printer up (man printertest), or try the program on a virtual one (man "
                "printertest-vprinter).");
            return kNothingNamed;
        }
        Say("there is no default printer on that server. Choose one for your own account:");
        Suggest("lpoptions -d QUEUE");
        Say("or for every user (the administrator's step):");
        Suggest(Admin() + "lpadmin -d QUEUE");
        return kProblem;
    }
    const std::string queue = dest.name.substr(0, dest.name.find('/'));
    const std::string shown = Visible(dest.name), shownQueue = Visible(queue);
    Say("destination: '" + shown + "' (" + SourceWords(dest) + "), as lp chooses it.");

    Queue q = AskQueue(http, queue);
    Status result = kReady;
    if (WantsPassword(q.status)) {
        Say("the print server wants a password before it tells about its printers; printertest has no "
            "password to give: it prints only where the server lets the user in without one.");
        result = kProblem;
    } else if (q.status == IPP_STATUS_ERROR_NOT_FOUND) {
        Say("'" + shown + "' does not exist on the print server (" + shownServer + ").");
        if (dest.source == kFromLpdest || dest.source == kFromPrinter) {
            std::string var = dest.source == kFromLpdest ? "LPDEST" : "PRINTER";
            Say("unset " + var + ", or name a queue that exists with " + var + "=QUEUE (lpstat -p lists them).");
        } else if (dest.source == kFromServer) {
            Say("make an existing queue the default for every user (the administrator's step):");
            Suggest(Admin() + "lpadmin -d QUEUE");
            SuggestOtherDestination(dest);
        } else {
            Say("choose a queue that exists (lpstat -p lists them)" +
                std::string(dest.source == kFromSystemOptions ? " for every user (the administrator's step):" : ":"));
            Suggest((dest.source == kFromSystemOptions ? Admin() : std::string()) + "lpoptions -d QUEUE");
            if (dest.source == kFromSystemOptions) {
                Say("or for your own account only:");
                Suggest("lpoptions -d QUEUE");
            }
        }
        result = kProblem;
    } else if (q.status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        Say("the print server did not tell about '" + shown + "': " + Visible(q.error));
        result = kProblem;
    } else {
        const bool stopped = q.state == IPP_PSTATE_STOPPED;
        const bool raw = q.model == "Local Raw Printer";
        const bool virtualPrinter = q.model.compare(0, 23, "Virtual Receipt Printer") == 0;
        std::string kind = raw              ? "a raw queue"
                           : virtualPrinter ? "a virtual receipt printer"
                                            : "a queue with a driver (" + Visible(q.model) + ")";
        Say("queue '" + shownQueue + "': " +
            (stopped                            ? "stopped"
             : q.state == IPP_PSTATE_PROCESSING ? "printing"
                                                : "idle") +
            ", " + (q.accepting ? "accepting jobs" : "rejecting jobs") + ", " + kind + "." +
            (q.message.empty() || (!stopped && q.accepting) ? "" : " Its message: \"" + Visible(q.message) + "\""));
        if (stopped) {
            Say("'" + shownQueue + "' is stopped: no page would print. The administrator starts it:");
            Suggest(Admin() + "cupsenable " + shownQueue);
            SuggestOtherDestination(dest);
            result = kProblem;
        }
        if (!q.accepting) {
            Say("'" + shownQueue + "' rejects jobs: no page would be taken. The administrator lets it take them:");
            Suggest(Admin() + "cupsaccept " + shownQueue);
            if (!stopped) SuggestOtherDestination(dest);
            result = kProblem;
        }
        if (result == kReady && JobsWantPassword(http, queue)) {
            Say("the print server wants a password before it takes a job for '" + shown +
                "'; printertest has no password to give: it prints only where the server lets the user in "
                "without one.");
            result = kProblem;
        }
        if (result == kReady && !raw && !virtualPrinter) {
            Say("'" + shownQueue +
                "' is not a raw queue: it has a driver, so it is most likely not a receipt "
                "printer, and the test page's raw codes would print as garbage there. Add the receipt printer "
                "as a raw queue (the administrator's step):");
            Suggest(Admin() + "lpadmin -p receipt -E -v URI -m raw");
            result = kDriverQueue;
        }
        if (result == kReady) Say("ready: the test pages will go to '" + shown + "'.");
    }
    httpClose(http);
    *queueOut = queue;
    return result;
}

// One page of a run, as the trace records it.
struct Page {
    int job;              // the job its StartDocPrinterA made, 0 when it made none
    std::string refusal;  // the first request of the page the server refused, "" when none
};

// The pages a trace records, in the order the program started them.
std::vector<Page> TracePages(const std::string& path) {
    std::vector<Page> pages;
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return pages;
    bool open = false;
    std::string pending;  // a refusal before the page's StartDocPrinterA (its Create-Job)
    char line[2048];
    while (fgets(line, sizeof line, file)) {
        // "TIME THREAD call ..." or "TIME THREAD request ...": the kind is the third field, so
        // that a name in a call's arguments is never taken for one.
        int kindAt = 0;
        char kind[16] = "";
        if (sscanf(line, "%*s %*s %n%15s", &kindAt, kind) != 1) continue;
        const char* call = strcmp(kind, "call") == 0 ? line + kindAt - 1 : nullptr;
        const char* request = strcmp(kind, "request") == 0 ? line + kindAt - 1 : nullptr;
        if (call && strncmp(call + 6, "StartDocPrinterA(", 17) == 0) {
            const char* equals = strstr(call, ") = ");
            int job = equals ? atoi(equals + 4) : 0;
            pages.push_back({job, pending});
            pending.clear();
            open = job > 0;
        } else if (call &&
                   (strncmp(call + 6, "EndDocPrinterA(", 15) == 0 || strncmp(call + 6, "ClosePrinter(", 13) == 0)) {
            open = false;
            if (strncmp(call + 6, "ClosePrinter(", 13) == 0) pending.clear();
        } else if (request) {
            // "request OPERATION TARGET -> ANSWER (0xNNNN) "MESSAGE" S s" or "-> no answer S s".
            char operation[64] = "";
            if (sscanf(request + 9, "%63s", operation) != 1) continue;
            const char* arrow = strstr(request, " -> ");
            if (!arrow) continue;
            std::string answer = arrow + 4;
            while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
            size_t took = answer.rfind(' ', answer.size() >= 3 ? answer.size() - 3 : 0);
            if (took != std::string::npos) answer.erase(took);
            bool refused = answer.compare(0, 9, "no answer") == 0;
            size_t code = answer.find(" (0x");
            if (!refused && code != std::string::npos) {
                refused = strtol(answer.c_str() + code + 4, nullptr, 16) >= 0x400;
                answer.erase(code, 9);
            }
            if (!refused) continue;
            std::string words = std::string(operation) + ": " + answer;
            if (open && pages.back().refusal.empty()) {
                pages.back().refusal = words;
            } else if (!open && pending.empty()) {
                pending = words;
            }
        }
    }
    fclose(file);
    return pages;
}

// A job's state, reasons and message as the server records them; state 0 when it has none.
struct JobRecord {
    int state;            // job-state
    std::string reasons;  // job-state-reasons, joined by commas
    std::string message;  // job-printer-state-message
};

JobRecord AskJob(http_t* http, int job) {
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* answer = Ask(http, request);
    JobRecord record{0, "", ""};
    if (answer && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t* attr;
        if ((attr = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM))) record.state = ippGetInteger(attr, 0);
        if ((attr = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD))) {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                record.reasons += std::string(i ? "," : "") + ippGetString(attr, i, nullptr);
            }
        }
        if ((attr = ippFindAttribute(answer, "job-printer-state-message", IPP_TAG_TEXT)))
            record.message = ippGetString(attr, 0, nullptr);
    }
    ippDelete(answer);
    return record;
}

// Reports each page of the run the trace records; gives the status of the pages' outcome.
Status ReportPages(const std::string& trace, const std::string& queue) {
    std::vector<Page> pages = TracePages(trace);
    if (pages.empty()) {
        Say("the run sent no page to '" + Visible(queue) + "'.");
        return kNoPage;
    }
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
    if (http) httpSetTimeout(http, kRequestSeconds, nullptr, nullptr);
    std::vector<JobRecord> records(pages.size(), JobRecord{0, "", ""});
    // Waits (at most 10 s) while a page is on its way, so the report finds it printed.
    for (int round = 0; http && round < 50; ++round) {
        bool moving = false;
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].job > 0) records[i] = AskJob(http, pages[i].job);
            moving = moving || records[i].state == IPP_JSTATE_PROCESSING ||
                     (records[i].state == IPP_JSTATE_PENDING && AskQueue(http, queue).state != IPP_PSTATE_STOPPED);
        }
        if (!moving) break;
        struct timespec pause = {0, 200000000};
        nanosleep(&pause, nullptr);
    }
    if (http) httpClose(http);
    Say("each page of the run, as the print server records it:");
    Status result = kReady;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const JobRecord& r = records[i];
        std::string why = r.reasons.empty() ? "none" : Visible(r.reasons);
        if (!r.message.empty()) why += ", \"" + Visible(r.message) + "\"";
        std::string words;
        switch (r.state) {
        case IPP_JSTATE_COMPLETED:
            words = "printed";
            break;
        case IPP_JSTATE_PROCESSING:
            words = "printing now";
            break;
        case IPP_JSTATE_PENDING:
            words = "waiting (" + why + ")";
            break;
        case IPP_JSTATE_HELD:
            words = "held, not printed (" + why + ")";
            break;
        case IPP_JSTATE_STOPPED:
            words = "stopped while printing (" + why + ")";
            break;
        case IPP_JSTATE_CANCELED:
            words = "cancelled, not printed (" + why + ")";
            break;
        case IPP_JSTATE_ABORTED:
            words = "not printed: the server gave it up (" + why + ")";
            break;
        default:
            words = page.job > 0 ? "not in the server's records" : "not printed: no job was made";
            break;
        }
        if (!page.refusal.empty()) words += "; the server refused " + Visible(page.refusal);
        if (r.state != IPP_JSTATE_COMPLETED) result = kPageRefused;
        std::string label = "  page " + std::to_string(i + 1);
        if (page.job > 0) label += ", job " + std::to_string(page.job);
        Fold(stdout, label + ": " + words, 6);
    }
    return result;
}

// The printertest beside this command (installed), or of its build tree, or the one on the PATH.
std::string DefaultProgram() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        std::string dir(self);
        dir.erase(dir.rfind('/') + 1);
        for (const char* relative : {"printertest", "../../app/printertest"}) {
            std::string candidate = dir + relative;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return "printertest";
}

// Runs the program in this terminal with a private trace, then reports its pages; gives the
// run's status (kReady only when it ended by itself and every page it sent was printed).
int RunAndReport(const std::string& program, const std::string& queue) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        Say("printertest works in a terminal: start " + std::string(kName) +
            " --run from one (standard input and output must be a terminal).");
        return kProblem;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/printertest-check.XXXXXX";
    if (!mkdtemp(&dir[0])) {
        Say("cannot make a private folder for the trace: " + std::string(strerror(errno)));
        return kProblem;
    }
    const std::string trace = dir + "/trace";
    int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Say("cannot make the trace file: " + std::string(strerror(errno)));
        rmdir(dir.c_str());
        return kProblem;
    }
    close(fd);
    fflush(stdout);
    // The program takes Ctrl+C and Ctrl+\ from the terminal; this command outlives them to report.
    struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        setenv("PRINTERTEST_TRACE", trace.c_str(), 1);
        execlp(program.c_str(), program.c_str(), (char*)nullptr);
        fprintf(stderr, "%s: cannot start %s: %s\n", kName, Visible(program).c_str(), strerror(errno));
        _exit(127);
    }
    int waitStatus = 0;
    bool waited = child > 0;
    while (waited && waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR) waited = false;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    int result;
    if (!waited) {
        Say("cannot start " + Visible(program) + ": " + strerror(errno));
        result = kProblem;
    } else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 127) {
        result = kProblem;
    } else {
        Status pages = ReportPages(trace, queue);
        if (WIFSIGNALED(waitStatus)) {
            Say(std::string("printertest was ended by signal ") + std::to_string(WTERMSIG(waitStatus)) + " (" +
                strsignal(WTERMSIG(waitStatus)) + ").");
        }
        if (pages != kReady) {
            result = pages;
        } else if (WIFSIGNALED(waitStatus)) {
            result = 128 + WTERMSIG(waitStatus);
        } else {
            result = WEXITSTATUS(waitStatus) == 0 ? kReady : kProblem;
        }
    }
    unlink(trace.c_str());
    rmdir(dir.c_str());
    return result;
}

void Usage(FILE* out) {
    fprintf(out,
            "usage: %s [--run [PROGRAM]]\n"
            "Says where printertest's pages would go and whether they can get there.\n"
            "  --run   then run printertest (or PROGRAM) with a private trace and report\n"
            "          each page; it runs only when the check finds no problem\n"
            "  --yes   with --run: run also on a queue that has a driver\n",
            kName);
}

}  // namespace

int main(int argc, char** argv) {
    bool run = false, yes = false;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--run") == 0) {
            run = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') program = argv[++i];
        } else if (strcmp(argv[i], "--yes") == 0) {
            yes = true;
        } else if (strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return kReady;
        } else if (strcmp(argv[i], "--version") == 0) {
            printf("%s (printertest) %s\n", kName, PRINTERTEST_VERSION);
            return kReady;
        } else {
            Usage(stderr);
            return kUsage;
        }
    }
    std::string queue;
    Status status = Check(&queue);
    if (!run) return status;
    if (status == kDriverQueue && !yes) {
        Say("nothing was run: add --yes to print on '" + Visible(queue) + "' all the same.");
        return status;
    }
    if (status != kReady && status != kDriverQueue) {
        Say("nothing was run.");
        return status;
    }
    return RunAndReport(program.empty() ? DefaultProgram() : program, queue);
}
