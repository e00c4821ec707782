// What a real board does that an ideal one would not, shown through boardemu: a serial bridge
// that resets the board on every connection, a serial line that takes its time, an Ethernet chip
// that is slow out of its reset, and a monitor that vanishes without closing its connection.
// Each needs real time-outs (a second or eight), so they are kept together here.
#include "emulated_board.hpp"
#include "harness.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace t = e2e::tr;
using Clock = std::chrono::steady_clock;

const Image kUart = {"uart", BOARD_ELF, {}};
const Image kEthernet = {"ethernet", BOARD_ETH_ELF, {"--ethernet"}};

const std::vector<std::string> kQuietPlayer = {"PATH=" STANDIN_PLAYER_DIR ":/usr/bin:/bin",
                                               "STANDIN_PLAYER_LOG=/dev/null"};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string switchOffSession(const EmulatedBoard& board) {
    return t::prompts() + t::connected(board.port()) + t::isSwitchOn(t::kSwitchOff, false) +
           t::ledOff() + t::closed();
}

// A serial port that raises DTR when the bridge opens it resets the board, and the bootloader
// swallows what comes in the next second: the monitor's first request, which it never sends again.
// A bridge that keeps the port open and DTR as it is lets the session run.
TEST(FirmwareOnHardware, UartBoardResetWhenTheBridgeConnectsLosesTheFirstRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"reset on connect", {"--auto-reset", "1000"}, true},
        {"no reset", {}, false},
    };
    for (const Case& c : cases) {
        EmulatedBoard board(kUart, c.args);
        const Outcome run = runMonitor(board.answers(), 30s, kQuietPlayer);
        EXPECT_EQ(run.status, 0) << c.name;
        if (c.lost) {
            EXPECT_EQ(run.out, t::prompts() + t::connected(board.port()) + L("@isSwitchOn") +
                                   t::send('1') + t::timedOut())
                << c.name;
            // The request reached the bridge and went no further.
            EXPECT_EQ(requestCodes(board.log()), "1") << c.name;
            EXPECT_EQ(board.log().find("tx "), std::string::npos) << board.log();
        } else {
            EXPECT_EQ(run.out, switchOffSession(board)) << c.name;
            EXPECT_EQ(requestCodes(board.log()), "14") << c.name;
        }
        EXPECT_EQ(board.quit(), 0) << c.name;
    }
}

// 6 bytes in and 7 out, 10 bits each at the firmware's 38461.5 baud (16 MHz / (16 x 26)): 26 us
// a bit. Pacing makes this a floor that no answer can beat, after an idle second or not.
TEST(FirmwareOnHardware, UartAnswerNeverComesSoonerThanTheLineCarriesIt) {
    constexpr auto kWireTime = std::chrono::microseconds(13 * 10 * 26);
    EmulatedBoard board(kUart, {"--switch", "on"});
    Client c(board.port());
    for (int i = 0; i < 6; ++i) {
        if (i < 2) {
            std::this_thread::sleep_for(1s);
        }
        const auto sent = Clock::now();
        c.send("5041\r\n");
        EXPECT_EQ(c.line(), "`051T\r\n") << i;
        EXPECT_GE(Clock::now() - sent, kWireTime) << "exchange " << i;
    }
}

// The chip ignores the firmware for its first 300 ms; the firmware waits for it, gives it the
// addresses and reads them back before it listens, and the board says what the chip holds.
TEST(FirmwareOnHardware, EthernetChipSlowOutOfItsResetGetsItsAddressesAndServes) {
    const auto started = Clock::now();
    EmulatedBoard board(kEthernet, {"--chip-ready-after", "300"});
    // Paced, the emulation may run a millisecond or two ahead of the wall clock.
    EXPECT_GE(secondsSince(started), 0.29) << "listening before the chip was ready";
    EXPECT_EQ(board.listening(),
              "listening on 127.0.0.1:" + std::to_string(board.port()) + " (" BOARD_CHIP_HOLDS ")");
    const Outcome run = runMonitor(board.answers(), 30s, kQuietPlayer);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, switchOffSession(board));
    EXPECT_EQ(board.quit(), 0);
}

// A monitor whose cable is pulled leaves the chip's one socket ESTABLISHED. The firmware gives it
// up 8 s after the last valid request, and the next monitor is served then: not sooner (a live
// monitor is never cut off) and within that time plus a cycle.
TEST(FirmwareOnHardware, EthernetBoardServesANewMonitorAfterOneVanished) {
    EmulatedBoard board(kEthernet, {"--switch", "on"});
    Outcome run;
    std::thread monitor([&] { run = runMonitor(board.answers(), 30s, kQuietPlayer); });
    // Cut once the first cycle's keep-alive has been answered: the monitor is then in its pause.
    const auto deadline = Clock::now() + 15s;
    while (board.log().find("tx \"1045") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(requestCodes(board.log()), "1245");
    board.command("vanish");
    const auto cut = Clock::now();
    monitor.join();
    // It heard nothing more: its next request went unanswered.
    EXPECT_EQ(run.status, 0);
    const std::string ending = L("@isSwitchOn") + t::send('1') + t::timedOut();
    ASSERT_GE(run.out.size(), ending.size());
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);

    Client next(board.port());
    next.send("5041\r\n");
    EXPECT_EQ(next.line(15s), "`051T\r\n");
    const double waited = secondsSince(cut);
    EXPECT_GE(waited, 7.0);
    // 8 s, a cycle, and a second to spare for a loaded machine.
    EXPECT_LE(waited, 10.0);
    EXPECT_EQ(board.quit(), 0);
}

} // namespace
