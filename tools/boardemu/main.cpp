// boardemu: the board's firmware image run in an emulated ATmega328P, on the network as a board.
#include "cli.hpp"
#include "common/errors.hpp"
#include "common/event_log.hpp"
#include "common/stop_signals.hpp"
#include "emulator.hpp"
#include "host.hpp"
#include "uart_bridge.hpp"
#include "w5100_bridge.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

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

// An Ethernet image that never reaches the chip within this much simulated time is probably a
// UART image run with --ethernet.
constexpr double kSilentChipSeconds = 3.0;

int emulate(const boardemu::Options& o) {
    std::optional<boardtools::LogFile> file;
    if (!o.logPath.empty()) {
        file.emplace(o.logPath);
    }
    boardtools::EventLog log([&file](std::string_view line) {
        if (file) {
            file->write(line);
        }
    });
    boardemu::Emulator emu(o.firmware, o.ethernet ? boardemu::Emulator::kEthernetLed
                                                  : boardemu::Emulator::kUartLed);
    emu.setSwitch(o.switchOn);
    emu.setMotion(o.motion);
    std::unique_ptr<boardemu::Bridge> bridge;
    boardemu::W5100Bridge* chip = nullptr;
    // A UART image has no business on the SPI bus: one that uses it is an Ethernet image.
    boardemu::Emulator::Hook spiWatch;
    bool spiWarned = false;
    constexpr std::uint64_t kCyclesPerMs = boardemu::Emulator::kFrequency / 1000;
    if (o.ethernet) {
        auto w5100 =
            std::make_unique<boardemu::W5100Bridge>(emu, o.chipReadyAfterMs * kCyclesPerMs);
        chip = w5100.get();
        bridge = std::move(w5100);
    } else {
        bridge = std::make_unique<boardemu::UartBridge>(emu, o.autoResetMs * kCyclesPerMs);
        spiWatch = emu.onSpiSent([&spiWarned](std::uint8_t) {
            if (!spiWarned) {
                spiWarned = true;
                complain("warning: the firmware drives the SPI bus, as an Ethernet image "
                         "does; without --ethernet nothing answers there (run it with "
                         "--ethernet)");
            }
        });
    }
    boardemu::Host host(emu, *bridge, log, std::chrono::milliseconds(o.answerDelayMs));
    emu.sleeping = [&bridge] { bridge->boardSleeping(); };
    emu.ledChanged = [&emu](bool on) {
        char when[32];
        std::snprintf(when, sizeof when, " at %.3f s", emu.seconds());
        say(std::string(on ? "led on" : "led off") + when);
    };
    boardtools::stopOnSignals(host.stopWriteFd());
    const std::string listening = "listening on " + host.listen(o.listen);
    // Over the UART the board is there at once; with the chip, once the firmware has set it up
    // and listens, and the line then says what the firmware gave the chip.
    bool announced = chip == nullptr;
    if (announced) {
        say(listening);
    }
    emu.pace(o.paced ? &host : nullptr);
    const double chipCheckAt = kSilentChipSeconds + static_cast<double>(o.chipReadyAfterMs) / 1000;
    bool chipChecked = chip == nullptr;
    while (!host.quitRequested()) {
        if (!emu.runSlice()) {
            complain(emu.stopReason().c_str());
            return 1;
        }
        if (!announced && chip->chip().hasListened()) {
            announced = true;
            say(listening + " (" + chip->chip().listenedWith() + ")");
        }
        host.service();
        if (emu.keepPace()) {
            // Woken for a command or a connection: taken before the board runs on.
            host.service();
        }
        if (!chipChecked && emu.seconds() >= chipCheckAt) {
            chipChecked = true;
            if (!chip->used()) {
                complain("warning: the firmware has not talked to the W5100 (SPI, chip select "
                         "D10) in its first 3 s: is it a UART image? Those run without "
                         "--ethernet");
            }
            if (!announced) {
                // Whoever waits for the line learns that the board will not answer.
                announced = true;
                complain("warning: the firmware has not opened a socket on the W5100");
                say(listening + " (the chip is not listening)");
            }
        }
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
    } catch (const boardtools::UsageError& e) {
        complain(e.what());
        std::fputs(boardemu::usageText().c_str(), stderr);
        return 2;
    } catch (const std::exception& e) {
        complain(e.what());
        return 1;
    }
}
