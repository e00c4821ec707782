// The process entry: start-up, the monitor, and the end of every run that nothing else ends.
#include "command_line.hpp"
#include "initcomm.hpp"
#include "monitor.hpp"
#include "platform/platform.hpp"

#include <exception>

int main(int argc, char** argv) {
    try {
        // Arguments are answered before anything else: no socket library, no prompt.
        if (const int status = answerCommandLine(argc, argv); status >= 0) {
            plat::exitProcess(status);
        }
        plat::processStart();
        InitializeComm();
        runMonitor();
        plat::exitProcess(0);
    } catch (const std::exception& e) {
        plat::uncaughtError(e.what());
    } catch (...) {
        plat::uncaughtError("unknown error");
    }
}
