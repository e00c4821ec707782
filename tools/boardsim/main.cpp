// boardsim: the board the monitor talks to, simulated over TCP for tests, demos and benchmarks.
#include "common/errors.hpp"
#include "common/event_log.hpp"
#include "common/stop_signals.hpp"
#include "options.hpp"
#include "server.hpp"
#include "wav.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every error message goes to stderr with the program's name in front.
void complain(const char* what) {
    std::fprintf(stderr, "boardsim: %s\n", what);
}

// The stop pipe's write end goes to the signal handlers before listening, so a signal makes run()
// return and serving still ends with status 0. The listening line is flushed at once, because a
// script reading stdout through a pipe would otherwise wait on buffered output.
int serve(const boardsim::Options& options) {
    boardtools::LogFile file(options.logPath);
    boardtools::EventLog log([&file](std::string_view line) { file.write(line); });
    boardsim::Server server(
        {options.listen, options.cycles, options.faults, options.answerDelayMs, options.once}, log);
    boardtools::stopOnSignals(server.stopWriteFd());
    const std::string bound = server.listen();
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);
    server.run();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A monitor that went away shows up as a failed send, not as a dead simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // Exit status is 2 for a usage error and 1 for any other failure. An alarm file that already
    // exists is reported but still exits with 0.
    try {
        const boardsim::Options options =
            boardsim::parseArgs(std::vector<std::string>(argv + 1, argv + argc));
        switch (options.mode) {
        case boardsim::Options::Mode::Help:
            std::fputs(boardsim::usageText().c_str(), stdout);
            return 0;
        case boardsim::Options::Mode::WriteAlarm:
            if (boardsim::writeAlarm(options.alarmPath) == boardsim::AlarmWrite::AlreadyThere) {
                std::fprintf(stderr, "boardsim: %s already exists, left as it is\n",
                             options.alarmPath.c_str());
            }
            return 0;
        case boardsim::Options::Mode::Serve:
            return serve(options);
        }
    } catch (const boardtools::UsageError& e) {
        complain(e.what());
        return 2;
    } catch (const std::exception& e) {
        complain(e.what());
        return 1;
    }
    // Reached only if mode holds a value outside the three handled by the switch.
    return 1;
}
