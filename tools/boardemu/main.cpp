// boardemu: the board's firmware image run in an emulated ATmega328P, on the network as a board.
#include "cli.hpp"
#include "emulator.hpp"
#include "errors.hpp"
#include "event_log.hpp"
#include "host.hpp"
#include "stop_signals.hpp"
#include "uart_bridge.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// simavr keeps its IRQ tables and the image's symbols until the process ends and frees them
// nowhere; those allocations are its own, not boardemu's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}
// Without a word about it: any report at all fails the sanitized test run.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

// A standard descriptor left closed by the caller would be handed to the first socket, and the
// board's lines would go down the connection: hold each such slot with /dev/null.
void holdStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

void complain(const char* what) {
    std::fprintf(stderr, "boardemu: %s\n", what);
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int emulate(const boardemu::Options& o) {
    std::optional<boardsim::LogFile> file;
    if (!o.logPath.empty()) {
        file.emplace(o.logPath);
    }
    boardsim::EventLog log([&file](std::string_view line) {
        if (file) {
            file->write(line);
        }
    });
    boardemu::Emulator emu(o.firmware);
    emu.setSwitch(o.switchOn);
    emu.setMotion(o.motion);
    boardemu::UartBridge bridge(emu);
    boardemu::Host host(emu, bridge, log, std::chrono::milliseconds(o.answerDelayMs));
    emu.sleeping = [&bridge] { bridge.boardSleeping(); };
    emu.ledChanged = [&emu](bool on) {
        char when[32];
        std::snprintf(when, sizeof when, " at %.3f s", emu.seconds());
        say(std::string(on ? "led on" : "led off") + when);
    };
    boardsim::stopOnSignals(host.stopWriteFd());
    say("listening on " + host.listen(o.listen));
    emu.pace(o.paced ? &host : nullptr);
    while (!host.quitRequested()) {
        if (!emu.runSlice()) {
            complain(emu.stopReason().c_str());
            return 1;
        }
        host.service();
        emu.keepPace();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    holdStandardDescriptors();
    // A monitor that went away shows up as a failed send, not as a dead emulator.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const boardemu::Options o =
            boardemu::parseArgs(std::vector<std::string>(argv + 1, argv + argc));
        if (o.mode == boardemu::Options::Mode::Help) {
            std::fputs(boardemu::usageText().c_str(), stdout);
            return 0;
        }
        return emulate(o);
    } catch (const boardsim::UsageError& e) {
        complain(e.what());
        std::fputs(boardemu::usageText().c_str(), stderr);
        return 2;
    } catch (const std::exception& e) {
        complain(e.what());
        return 1;
    }
}
