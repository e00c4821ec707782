// Whole runs of the real boardmon against the simulated board, output compared byte for byte.
#include "harness.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using namespace e2e;
namespace t = e2e::tr;

void expectNormalExit(const Outcome& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
}

// --- start-up ---

TEST(Startup, EmptyAnswersTakeTheDefaultBoard) {
    // The default port is fixed: the board takes it in a network where nothing else can, or,
    // where the system has no such network, in this one when it is free. Under Wine the sockets
    // are made by the wineserver, which stays in the network it started in.
    std::string why = "boardmon.exe's sockets belong to the wineserver's network";
    const bool ownNetwork = !windowsBuild() && ownLoopbackNetwork(why);
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(std::vector<std::string>{"--cycles", ".", "--once"},
                                        "127.0.0.1:8888");
    } catch (const std::exception& e) {
        if (ownNetwork) {
            throw;
        }
        GTEST_SKIP() << why << "; and 127.0.0.1:8888 is taken here: " << e.what();
    }
    const Outcome run = runMonitor("");
    expectNormalExit(run);
    EXPECT_EQ(run.out, t::prompts() + t::connected("127.0.0.1", "8888", "127.0.0.1:8888") +
                           t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed());
}

TEST(Startup, NothingListeningShowsRefusalAndTheFirstExchangeFails) {
    const std::string port = std::to_string(unusedPort());
    const Outcome run = runMonitor("\n" + port + "\n");
    expectNormalExit(run);
    EXPECT_EQ(run.out,
              t::prompts() + L("  HR_ResolvingBegin: 127.0.0.1:" + port) +
                  L("  HR_ResolvingEnd: 127.0.0.1:" + port) + L("  HR_SocketCreate: IPv4") +
                  L("  HR_Error: 10061,Connection refused") + L("  HR_Connect: 127.0.0.1:" + port) +
                  L("On exit from initcomm, lasterror=10061") + L("@isSwitchOn") +
                  t::send('1').substr(0, t::send('1').find("  HR_WriteCount")) +
                  L("  HR_Error: 10057,Socket is not connected") + L("@tlk_getStr") +
                  L("@tlk_i_recvPacket") + L("  HR_Error: 10057,Socket is not connected") +
                  L("  HR_Error: 10057,Socket is not connected") +
                  L("  HR_Error: 10057,Socket is not connected") +
                  L("@tlk_i_decode4Packet: packet=") + L("  length packet < 4") +
                  L("  decodePacket returned false to getstr") + L("tlk_getStr returned false"));
}

TEST(Startup, RefusedPortAnswersAskAgain) {
    Board board({"--cycles", ".", "--once"});
    const std::string port = std::to_string(board.port());
    const Outcome run = runMonitor("\nabc\n8888 \n- 5\n" + port + "\n");
    expectNormalExit(run);
    EXPECT_EQ(run.out, t::prompts(4) + t::connected(board.port()) +
                           t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed());
}

TEST(Startup, PortAndAddressGoToConnectAsTyped) {
    // Prefixes, signs and leading blanks are accepted and shown exactly as typed; a host name
    // resolves to its IPv4 address.
    const auto forms = [](int port) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(port));
        const std::string dec = std::to_string(port);
        return std::vector<std::string>{"$" + std::string(hex), "0x" + std::string(hex), "+" + dec,
                                        " \t" + dec, "000" + dec};
    };
    for (std::size_t i = 0; i < 5; ++i) {
        Board board({"--cycles", ".", "--once"});
        const std::string portText = forms(board.port())[i];
        const std::string resolved = "127.0.0.1:" + std::to_string(board.port());
        const Outcome run = runMonitor("localhost\n" + portText + "\n");
        expectNormalExit(run);
        EXPECT_EQ(run.out, t::prompts() + t::connected("localhost", portText, resolved) +
                               t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed())
            << "port text '" << portText << "'";
    }
}

TEST(Startup, UnresolvableAddressReturnsNormallyWithAnError) {
    const Outcome run = runMonitor("no-such-board.invalid\n1\n");
    expectNormalExit(run);
    const std::string head = t::prompts() + L("  HR_ResolvingBegin: no-such-board.invalid:1") +
                             L("  HR_ResolvingEnd: 0.0.0.0:0") + "  HR_Error: 1100";
    ASSERT_EQ(run.out.substr(0, head.size()), head) << run.out;
    EXPECT_NE(run.out.find(L("  HR_Connect: no-such-board.invalid:1") +
                           "On exit from initcomm, lasterror=1100"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("HR_SocketCreate"), std::string::npos);
    // With no socket at all, the first exchange fails at once.
    EXPECT_NE(
        run.out.find(L("  HR_Error: 10038,Socket operation on non-socket") + L("@tlk_getStr")),
        std::string::npos);
    EXPECT_TRUE(run.out.ends_with(L("tlk_getStr returned false")));
}

// --- the monitor loop ---

TEST(Monitor, SwitchOffAtFirstPollSendsOnlySwitchAndLedOff) {
    Board board({"--cycles", ".", "--once"});
    const Outcome run = runMonitor(board.answers());
    expectNormalExit(run);
    EXPECT_EQ(run.out,
              t::startup(board) + t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed());
    EXPECT_EQ(board.wait(), 0);
    EXPECT_EQ(requestCodes(board.log()), "14");
}

TEST(Monitor, MotionCyclesDriveLedAndAlarmThenShutDown) {
    char dir[] = "/tmp/boardmon-player-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string playerLog = std::string(dir) + "/calls";
    Board board({"--cycles", "MMo.", "--once"});
    const Outcome run = runMonitor(
        board.answers(), std::chrono::seconds(30),
        {"PATH=" STANDIN_PLAYER_DIR ":/usr/bin:/bin", "STANDIN_PLAYER_LOG=" + playerLog});
    expectNormalExit(run);
    const std::string motionCycle =
        t::isSwitchOn(t::kSwitchOn, true) + t::isMotionDetected(t::kMotion, true) + t::ledOn();
    t::expectAlarmTranscript(
        run.out, t::startup(board) +
                     // first motion: the throttle is only armed
                     motionCycle + L("@playSound") + L("  initializing") + t::alive() +
                     // a second later the alarm is due
                     motionCycle + L("@playSound") + L("  ok to play the sound") + t::alive() +
                     // no motion: LED off, no alarm
                     t::isSwitchOn(t::kSwitchOn, true) + t::isMotionDetected(t::kNoMotion, false) +
                     t::ledOff() + t::alive() +
                     // switch off
                     t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed());
    EXPECT_GE(run.seconds, 3.0); // three pauses of a second
    EXPECT_EQ(board.wait(), 0);
    EXPECT_EQ(requestCodes(board.log()), "1235"
                                         "1235"
                                         "1245"
                                         "14");

    if (!windowsBuild()) {
        // The player runs detached; give it a moment to write its record.
        std::string calls;
        for (int i = 0; i < 200 && calls.empty(); ++i) {
            std::ifstream f(playerLog);
            std::getline(f, calls, '\0');
            usleep(10000);
        }
        EXPECT_EQ(calls, "-q /tmp/klaxon-short.wav\n");
    }
    std::remove(playerLog.c_str());
    rmdir(dir);
}

// No player on PATH: the alarm cannot sound, and one line on standard error says so; the trace
// is the same as with a player.
// The transcript of cycles "MM.": the first motion arms the alarm, the second sounds it.
std::string twoMotionCyclesThenOff(const Board& board) {
    const std::string motionCycle =
        t::isSwitchOn(t::kSwitchOn, true) + t::isMotionDetected(t::kMotion, true) + t::ledOn();
    return t::startup(board) + motionCycle + L("@playSound") + L("  initializing") + t::alive() +
           motionCycle + L("@playSound") + L("  ok to play the sound") + t::alive() +
           t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed();
}

TEST(Monitor, AlarmThatCannotSoundIsToldOnceOnStandardError) {
    if (windowsBuild()) {
        GTEST_SKIP() << "the Windows sound service is part of the system; PATH plays no part";
    }
    char dir[] = "/tmp/boardmon-noplayer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Board board({"--cycles", "MM.", "--once"});
    Arrangement how;
    how.input = board.answers();
    how.env = {std::string("PATH=") + dir};
    const Outcome run = runArranged(monitorCommand(), how);
    rmdir(dir);
    expectNormalExit(run);
    t::expectAlarmTranscript(run.out, twoMotionCyclesThenOff(board));
    // Whether /tmp/klaxon-short.wav exists is this machine's business; the player is missing.
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("boardmon: the alarm cannot sound: "
                                             "(/tmp/klaxon-short\\.wav: [^;]+; )?aplay "
                                             "not found on PATH \\(said once per run\\)\n")))
        << run.err;
}

// A player that starts and then fails (no sound card: aplay ends with status 1 at once) is
// told on standard error before the run ends; the trace is the same as with a working one.
struct FailingPlayer {
    const char* name;
    std::string env; // how the stand-in player ends
    std::string said;
};

void PrintTo(const FailingPlayer& p, std::ostream* os) {
    *os << p.name;
}

class AlarmPlayerFails : public testing::TestWithParam<FailingPlayer> {};

TEST_P(AlarmPlayerFails, IsToldOnStandardErrorAndTheTraceStaysTheSame) {
    if (windowsBuild()) {
        GTEST_SKIP() << "the Windows sound service plays inside the process";
    }
    // The file must be there, or its absence is what gets told (once per run).
    {
        const Outcome wrote = run({BOARDSIM_BINARY, "--write-alarm", "/tmp/klaxon-short.wav"}, "");
        ASSERT_EQ(wrote.status, 0);
    }
    Board board({"--cycles", "MM.", "--once"});
    Arrangement how;
    how.input = board.answers();
    how.env = {"PATH=" STANDIN_PLAYER_DIR ":/usr/bin:/bin", GetParam().env};
    const Outcome out = runArranged(monitorCommand(), how);
    expectNormalExit(out);
    t::expectAlarmTranscript(out.out, twoMotionCyclesThenOff(board));
    EXPECT_EQ(out.err,
              "boardmon: the alarm cannot sound: " + GetParam().said + " (said once per run)\n");
}

INSTANTIATE_TEST_SUITE_P(Monitor, AlarmPlayerFails,
                         testing::Values(FailingPlayer{"exit_status", "STANDIN_PLAYER_STATUS=1",
                                                       "aplay ended with exit status 1"},
                                         FailingPlayer{"signal", "STANDIN_PLAYER_SIGNAL=KILL",
                                                       "aplay ended by signal 9"}),
                         [](const testing::TestParamInfo<FailingPlayer>& info) {
                             return std::string(info.param.name);
                         });

TEST(Monitor, BoardThatStopsAnsweringEndsTheRunWithoutShutdown) {
    Board board({"--cycles", "M", "--fault", "3:silent"});
    const Outcome run = runMonitor(board.answers());
    expectNormalExit(run);
    EXPECT_EQ(run.out, t::startup(board) + t::isSwitchOn(t::kSwitchOn, true) +
                           t::isMotionDetected(t::kMotion, true) + L("@ledOn") + t::send('3') +
                           t::timedOut());
}

} // namespace
