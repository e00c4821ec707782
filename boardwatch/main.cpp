// boardwatch: supervises one board's boardmon and tells people what the board does.
#include "config.hpp"
#include "destinations.hpp"
#include "stdout_log.hpp"
#include "supervisor.hpp"
#include "text.hpp"
#include "trace_file.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace bw;

// Printed unchanged by --help, after which parse exits with status 0 before any other argument is
// checked.
constexpr const char* kUsage =
    "Usage: boardwatch [--config-dir DIR] [--once] NAME\n"
    "       boardwatch [--config-dir DIR] --test-notify NAME\n"
    "       boardwatch --help | --version\n"
    "\n"
    "Runs boardmon for the board NAME (address and port from CONFDIR/NAME.answers), starts it\n"
    "again whenever it ends, and turns its trace into events: one line each on standard output,\n"
    "and the notify command when one is set.\n"
    "\n"
    "Settings: CONFDIR/boardwatch.conf, then CONFDIR/NAME.conf. CONFDIR is /etc/boardmon.\n"
    "\n"
    "  --config-dir DIR  read the answers and settings from DIR\n"
    "  --once            run boardmon once and tell how the run ended by the exit status\n"
    "  --test-notify     send a test event through every destination and say how each went\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, or --once: the run ended disarmed;\n"
    "1 --test-notify: a destination failed; 2 usage or settings error, nothing started;\n"
    "--once: 3 unreachable, 4 connection lost, 5 boardmon crashed or could not start.\n";

// The parsed command line; confDir keeps /etc/boardmon unless --config-dir replaces it.
struct Options {
    std::string confDir = "/etc/boardmon";
    std::string board;
    bool once = false;
    bool testNotify = false;
};

// Each usage mistake ends here: the reason and a pointer to --help go to standard error, and the
// exit status is 2 with nothing started.
[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "boardwatch: " << why << "\nTry 'boardwatch --help'.\n";
    std::exit(2);
}

// Reads the arguments left to right. --help and --version end the process as soon as they are met,
// so "boardwatch x --help" prints the help without checking x. The board name, its check and the
// clash of --once with --test-notify are looked at only after the last argument.
Options parse(int argc, char** argv) {
    Options o;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "boardwatch " BOARDWATCH_VERSION "\n";
            std::exit(0);
        } else if (arg == "--once") {
            o.once = true;
        } else if (arg == "--test-notify") {
            o.testNotify = true;
        } else if (arg == "--config-dir" || arg.rfind("--config-dir=", 0) == 0) {
            if (arg == "--config-dir") {
                if (++i >= argc) {
                    usageError("--config-dir needs a directory");
                }
                o.confDir = argv[i];
            } else {
                o.confDir = arg.substr(13);
            }
            // An empty directory, as from "--config-dir=", is a usage error.
            if (o.confDir.empty()) {
                usageError("--config-dir needs a directory");
            }
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            usageError("unknown option " + escapeBytes(arg));
        } else if (named) {
            usageError("one board at a time: " + escapeBytes(arg) + " after " + o.board);
        } else {
            o.board = arg;
            named = true;
        }
    }
    if (!named) {
        usageError("which board? Give its name");
    }
    // badBoardName returns the reason the name is refused, or an empty string when it is accepted.
    if (const std::string why = badBoardName(o.board); !why.empty()) {
        usageError("\"" + escapeBytes(o.board) + "\": " + why);
    }
    if (o.once && o.testNotify) {
        usageError("--once and --test-notify do not go together");
    }
    return o;
}

// Sends one Test event through each destination in turn and prints each result line. Each
// destination gets its own deadline, taken when its turn starts, so a slow one does not shorten
// the next one's time. A failure does not stop the rest. The status is 1 when any result starts
// with kTestFailed, else 0.
int testNotify(const std::string& board, std::vector<std::unique_ptr<Destination>>& dests,
               const Settings& settings) {
    Event e;
    e.kind = EventKind::Test;
    e.board = board;
    e.message = "a test of boardwatch's notifications";
    e.time = std::chrono::system_clock::now();
    int status = 0;
    for (auto& d : dests) {
        const auto deadline =
            std::chrono::steady_clock::now() + settings.notifyTimeout + std::chrono::seconds(3);
        const std::string result = d->test(e, deadline);
        if (result.rfind(kTestFailed, 0) == 0) {
            status = 1;
        }
        std::cout << "boardwatch: " << d->name() << ": " << result << std::endl;
    }
    return status;
}

} // namespace

// Settings and answers are read and checked before anything starts, and signals are blocked before
// any thread exists. Every path after that ends in _exit. _exit runs no destructors, so the log
// and the destinations, left allocated, are never torn down while one of their threads may still
// use them.
int main(int argc, char** argv) {
    // glibc would give each thread that allocates a heap of its own, whose first pages stay
    // written for good; boardwatch's threads allocate little and seldom, one heap serves them all.
    mallopt(M_ARENA_MAX, 1);
    const Options o = parse(argc, argv);
    Settings settings;
    Answers answers;
    try {
        struct stat st {};
        // A --config-dir that does not exist, or names something other than a directory, is
        // refused with status 2 before any setting is read.
        if (stat(o.confDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            throw ConfigError(o.confDir, 0, "", "not a directory");
        }
        settings = loadSettings(o.confDir, o.board);
        // --test-notify needs only the settings, so the answers file is read only for a real run.
        if (!o.testNotify) {
            answers = readAnswers(o.confDir + "/" + o.board + ".answers");
        }
    } catch (const ConfigError& e) {
        std::cerr << "boardwatch: " << e.what() << "\n";
        return 2;
    }

    // Before any thread: the signals are taken from a descriptor in the loop, never delivered.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // Threads inherit the mask of the thread that creates them, so blocking here keeps SIGTERM and
    // SIGINT pending for signalFd in every later thread.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC);

    // Left to the end of the process on purpose: a writer caught in a write that never returns
    // must not be waited for.
    auto* log = new StdoutLog(o.board, stdoutIsJournal());
    // Allocated and never freed, like the log, since the process ends by _exit.
    std::vector<std::unique_ptr<Destination>>* dests = nullptr;
    try {
        dests = new std::vector<std::unique_ptr<Destination>>(
            makeDestinations(settings, o.board, *log));
    } catch (const ConfigError& e) {
        std::cerr << "boardwatch: " << e.what() << "\n";
        // The log gets up to a second to write out what it holds before the exit with status 2.
        log->finish(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        _exit(2);
    }
    if (o.testNotify) {
        const int status = testNotify(o.board, *dests, settings);
        for (auto& d : *dests) {
            d->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        }
        log->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        // _exit skips the flush that exit would do, so standard output is flushed by hand first.
        std::fflush(stdout);
        _exit(status);
    }

    // With no trace_file set, trace stays null, and the Supervisor and the end of main then leave
    // the trace file out.
    TraceFile* trace =
        settings.traceFile.empty()
            ? nullptr
            : new TraceFile(settings.traceFile, settings.maxSize, settings.keep, o.board, *log);
    Supervisor supervisor(o.board, settings, answers, *log, *dests, trace, signalFd);
    // The status returned by run becomes the process's exit status.
    const int status = supervisor.run(o.once);

    // The last events, delivered in a few seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto& d : *dests) {
        d->finish(deadline);
    }
    if (trace != nullptr) {
        trace->finish(deadline);
    }
    log->finish(deadline + std::chrono::seconds(1));
    _exit(status);
}
