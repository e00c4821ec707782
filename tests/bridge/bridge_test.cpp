// The serial bridge as its unit runs it: the ExecStartPre= and ExecStart= lines of
// boardmon-bridge@.service with the packaged example settings, against a pseudo-terminal that
// stands in for the board's USB serial port. The test holds the pseudo-terminal's other end and
// answers there as the board would; the monitor's side is a TCP client.
//
// The board's reset hangs on DTR, which the kernel drops at the port's last close when HUPCL is
// set, and raises again at the next open. A pseudo-terminal has no DTR, but it keeps HUPCL like
// any port, so the test asks what a real port would do: is HUPCL clear once a session is over?

#include "board_on_port.hpp"
#include "harness.hpp"
#include "port_fixture.hpp"
#include "unit_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kRequest = "5041\r\n";  // isSwitchOn
const std::string kAnswer = "`051T\r\n";  // the switch is on
const std::string kRequest2 = "6042\r\n"; // isMotionDetected
const std::string kAnswer2 = "q052F\r\n"; // no motion

// One request through the bridge, answered on the port's side.
void exchange(bridgetest::Client& monitor, bridgetest::FakePort& port, const std::string& request,
              const std::string& answer) {
    monitor.send(request);
    EXPECT_EQ(port.readLine(), request) << "the request reaches the port whole";
    port.write(answer);
    EXPECT_EQ(monitor.readLine(), answer) << "the answer reaches the monitor whole";
}

void expectHoldsDtr(const bridgetest::FakePort& port, const std::string& when) {
    const termios t = port.settings();
    EXPECT_EQ(t.c_cflag & HUPCL, 0U) << when << ": HUPCL is set, the next open resets the board";
    EXPECT_EQ(cfgetospeed(&t), B38400) << when << ": the line's speed changed";
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0U) << when << ": the port echoes or edits lines";
}

TEST(Bridge, SessionsLeaveThePortHoldingDtr) {
    bridgetest::FakePort port;
    ASSERT_NE(port.settings().c_cflag & HUPCL, 0U) << "the stand-in starts as a USB port does";
    bridgetest::Bridge bridge(port);
    EXPECT_EQ(bridge.address(), "127.0.0.1") << "the packaged settings listen on loopback only";

    for (const char* session : {"after the first session", "after a second session"}) {
        {
            bridgetest::Client monitor(bridge.port());
            exchange(monitor, port, kRequest, kAnswer);
            exchange(monitor, port, kRequest2, kAnswer2);
        }
        ASSERT_TRUE(port.waitClosed(5s)) << "the bridge lets go of the port " << session;
        expectHoldsDtr(port, session);
    }
}

// The real monitor through the bridge, the firmware's logic answering on the port: two runs one
// after the other, as its service makes them, each with the switch on for one cycle, then off.
TEST(Bridge, TheMonitorRunsThroughItOneRunAfterAnother) {
    bridgetest::FakePort port;
    bridgetest::Bridge bridge(port);
    for (const char* run : {"first run", "second run"}) {
        bridgetest::BoardOnPort board(port, 1);
        const e2e::Outcome out =
            e2e::runMonitor("\n" + std::to_string(bridge.port()) + "\n", std::chrono::seconds(20));
        EXPECT_EQ(out.status, 0) << run;
        EXPECT_NE(out.out.find(e2e::L("On exit from initcomm, lasterror=0")), std::string::npos)
            << run << ":\n"
            << out.out;
        const auto on = out.out.find(e2e::L("@isSwitchOn: returns 1"));
        EXPECT_NE(on, std::string::npos) << run << ": the switch read on";
        EXPECT_NE(out.out.find(e2e::L("@isSwitchOn: returns 0"), on), std::string::npos)
            << run << ": then off, which ends the run\n"
            << out.out;
        ASSERT_TRUE(port.waitClosed(5s)) << run;
        expectHoldsDtr(port, std::string("after the monitor's ") + run);
    }
}

TEST(Bridge, ASecondMonitorIsTurnedAwayAndTheFirstGoesOn) {
    bridgetest::FakePort port;
    bridgetest::Bridge bridge(port);
    bridgetest::Client first(bridge.port());
    exchange(first, port, kRequest, kAnswer);

    bridgetest::Client second(bridge.port());
    second.send(kRequest2);
    const std::string turnedAway = second.readToEnd(5s);
    EXPECT_TRUE(second.ended()) << "the second connection is closed";
    EXPECT_EQ(turnedAway.find('\n'), turnedAway.rfind('\n')) << "at most one line: " << turnedAway;
    EXPECT_EQ(turnedAway.find("051"), std::string::npos) << "no answer of the board's";

    exchange(first, port, kRequest, kAnswer);
}

// The one test here that waits for a real time-out (about 10 s).
TEST(Bridge, ASilentConnectionIsClosedAndTheNextMonitorServed) {
    bridgetest::FakePort port;
    bridgetest::Bridge bridge(port);
    const auto start = std::chrono::steady_clock::now();
    bridgetest::Client vanished(bridge.port());
    exchange(vanished, port, kRequest, kAnswer);

    // A live monitor is never silent for more than about 2 s (a 1 s pause, then up to 1 s for
    // an answer), so 3 s of silence must not end its connection.
    std::this_thread::sleep_for(3s);
    vanished.send(kRequest2);
    EXPECT_EQ(port.readLine(), kRequest2) << "still connected after 3 s of silence";
    port.write(kAnswer2);
    EXPECT_EQ(vanished.readLine(), kAnswer2);

    vanished.readToEnd(20s);
    const auto silent = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(vanished.ended()) << "a connection that stays silent is closed";
    EXPECT_LT(silent, 20s);
    ASSERT_TRUE(port.waitClosed(5s));
    expectHoldsDtr(port, "after a silent connection was closed");

    bridgetest::Client next(bridge.port());
    exchange(next, port, kRequest, kAnswer);
}

} // namespace
