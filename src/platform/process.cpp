// The process's start and its ways to end.
#include "platform.hpp"
#include "sys_console.hpp"

#include <exception>
#include <string>

namespace plat {

void processStart() {
    std::set_terminate([] { uncaughtError("unexpected termination"); });
    if (!sys::processInit()) {
        // Reported like every other error that nothing handles: on standard error when
        // standard output is the problem.
        constexpr std::string_view report = "Error loading Socket interface (ws2_32.dll)!";
        try {
            conWriteLine(report);
        } catch (...) {
            errWrite(std::string(report) + "\n");
        }
        exitProcess(kUncaughtErrorStatus);
    }
    // Read the clock once now. The first reading loads the time zone and pages in and binds
    // the conversion code; done inside the alarm's first call, that would come between two
    // readings meant to fall in the same millisecond, and the first motion would sound the
    // alarm instead of only arming it.
    sys::localTimeMs();
}

void exitProcess(int status) {
    // A player that failed since the last alarm is told before the run ends; one still playing
    // is not waited for.
    tellPlayerFailure();
    sys::exit(status);
}

void fatalStop(std::string_view message) {
    conWriteLine(message);
    exitProcess(0);
}

void uncaughtError(std::string_view what) {
    const std::string report =
        "Runtime error " + std::to_string(kUncaughtErrorStatus) + ": " + std::string(what);
    try {
        conWriteLine(report);
    } catch (...) {
        errWrite(report + "\n");
    }
    exitProcess(kUncaughtErrorStatus);
}

} // namespace plat
