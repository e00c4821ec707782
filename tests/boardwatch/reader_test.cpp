// boardmon's output, as the project's own transcripts write it, read into the board's events.
#include "board_tracker.hpp"
#include "trace_reader.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace bw;
using e2e::L;
namespace t = e2e::tr;

// Address and port used by the transcripts, quoted in every expected message that names the
// target.
const std::string kTarget = "127.0.0.1:4321";

// A run's opening: the prompts, then a successful connection to kTarget.
std::string startup() {
    return t::prompts() + t::connected("127.0.0.1", "4321", kTarget);
}

// One poll cycle with the switch on. When there is motion, it adds the LED-on exchange, the sound
// request and optional sound-player lines: "initializing" when arming is set and "ok to play the
// sound" when alarm is set. The second line is what the reader turns into an Alarm observation.
// Without motion, the LED is switched off. Every cycle ends with the keep-alive.
std::string cycle(bool motion, bool alarm = false, bool arming = false) {
    std::string s = t::isSwitchOn(t::kSwitchOn, true);
    if (motion) {
        s += t::isMotionDetected(t::kMotion, true) + t::ledOn() + L("@playSound");
        s += arming ? L("  initializing") : "";
        s += alarm ? L("  ok to play the sound") : "";
    } else {
        s += t::isMotionDetected(t::kNoMotion, false) + t::ledOff();
    }
    return s + t::alive();
}

// The switch read as off, the LED turned off and the connection closed: the ending whose outcome
// is Disarmed.
std::string disarm() {
    return t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed();
}

// The connection attempt failing with `error` (with its HR_ResolvingEnd and HR_SocketCreate),
// then the first exchange failing on the unconnected socket.
std::string unreachable(const std::string& resolved, const std::string& error,
                        const std::string& code) {
    const std::string notConn = L("  HR_Error: 10057,Socket is not connected");
    return t::prompts() + L("  HR_ResolvingBegin: " + kTarget) +
           L("  HR_ResolvingEnd: " + resolved) +
           (resolved == "0.0.0.0:0" ? "" : L("  HR_SocketCreate: IPv4")) +
           L("  HR_Error: " + error) + L("  HR_Connect: " + kTarget) +
           L("On exit from initcomm, lasterror=" + code) + L("@isSwitchOn") +
           t::send('1').substr(0, t::send('1').find("  HR_WriteCount")) + notConn +
           L("@tlk_getStr") + L("@tlk_i_recvPacket") + notConn + notConn + notConn +
           L("@tlk_i_decode4Packet: packet=") + L("  length packet < 4") +
           L("  decodePacket returned false to getstr") + L("tlk_getStr returned false");
}

// The request for `code` sent, its answer `packet` refused by the decoder.
std::string refusedAnswer(const std::string& command, char code, const std::string& packet) {
    // HR_ReadCount is the packet's length plus 2 for its CR LF; for example, "X052T" gives 7. The
    // decoder then logs its checksum lines and refuses the packet.
    return L("@" + command) + t::send(code) + L("@tlk_getStr") + L("@tlk_i_recvPacket") +
           L("  HR_CanRead: ") + L("  HR_ReadCount: " + std::to_string(packet.size() + 2)) +
           L("@tlk_i_decode4Packet: packet=" + packet) + L("@tlk_i_getPacketLen") +
           L(" returning len as 5") + L("tlk_i_computeChecksum: ") + L("@tlk_i_getPacketLen") +
           L(" returning len as 5") + L("  cksum=99/c") +
           L("  decodePacket returned false to getstr") + L("tlk_getStr returned false");
}

// What one run told: its events in order, the tracker's verdict on the run, and the final board
// state.
struct Told {
    std::vector<Event> events;
    RunOutcome outcome;
    BoardState state;
};

// One run read through the reader and the tracker, standard output fed in pieces of `piece`
// bytes (0: all at once).
Told readRun(const std::string& out, const std::string& err, const RunEnd& end,
             std::size_t piece = 0, BoardTracker* keep = nullptr) {
    // A fresh tracker unless the caller passes one in keep, whose state would then carry over from
    // earlier runs.
    BoardTracker own("door", std::chrono::minutes(60));
    BoardTracker& tracker = keep != nullptr ? *keep : own;
    TraceReader reader;
    // The calls follow the order startRun, observations, finish, endRun, and all of them share one
    // Now.
    tracker.startRun();
    const Now now = Now::current();
    Told told;
    // Hands each observation from the reader to the tracker and keeps every event returned, in
    // order.
    const auto take = [&](const std::vector<Observation>& obs) {
        for (const Observation& o : obs) {
            for (Event& e : tracker.observe(o, now)) {
                told.events.push_back(std::move(e));
            }
        }
    };
    // With piece 0, the step is the output size plus 1, so the loop runs once and everything goes
    // in one feed. With piece 1, each byte is its own feed, so any line is split across feeds.
    const std::size_t step = piece == 0 ? out.size() + 1 : piece;
    for (std::size_t i = 0; i < out.size(); i += step) {
        take(reader.feedStdout(std::string_view(out).substr(i, step)));
    }
    // Standard error is fed only after all of standard output, so its events come last, as the
    // mute event does in TheAlarmCannotSound.
    for (std::size_t i = 0; i < err.size(); i += step) {
        take(reader.feedStderr(std::string_view(err).substr(i, step)));
    }
    // finish lets the reader report what it still holds, such as an unfinished line, before endRun
    // adds the events that close the run.
    take(reader.finish());
    for (Event& e : tracker.endRun(end, now)) {
        told.events.push_back(std::move(e));
    }
    // Read after endRun, so both reflect how the run ended.
    told.outcome = tracker.runOutcome();
    told.state = tracker.state();
    return told;
}

// "kind: message" per event, one per line.
std::string describe(const std::vector<Event>& events) {
    std::ostringstream s;
    for (const Event& e : events) {
        // A reminder carries a suffix, so a repeated event cannot pass for a first one in the
        // comparison.
        s << eventName(e.kind) << ": " << e.message << (e.reminder ? " (reminder)" : "") << "\n";
    }
    return s.str();
}

// A normal exit with status 0 and no start error.
const RunEnd kExit0{RunEnd::How::Exited, 0, {}};

// One transcript case: name labels the instance, events is the expected describe() text, and
// outcome is the expected runOutcome().
struct ReadCase {
    const char* name;
    std::string out;
    std::string err;
    RunEnd end;
    std::string events; // as describe() writes them
    RunOutcome outcome;
};

// gtest uses this to print a parameter, so a failing instance shows its name instead of the
// struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, EventsAndOutcome) {
    const ReadCase& c = GetParam();
    const Told told = readRun(c.out, c.err, c.end);
    EXPECT_EQ(describe(told.events), c.events);
    EXPECT_EQ(told.outcome, c.outcome);
}

// One-byte feeds must tell exactly what one feed tells, so no event may depend on where the output
// happened to be split.
TEST_P(ReadCases, ByteByByteTellsTheSame) {
    const ReadCase& c = GetParam();
    const Told whole = readRun(c.out, c.err, c.end);
    const Told split = readRun(c.out, c.err, c.end, 1);
    EXPECT_EQ(describe(split.events), describe(whole.events));
    EXPECT_EQ(split.outcome, whole.outcome);
    EXPECT_EQ(split.state, whole.state);
}

// The first event of every run that reaches the board.
const std::string kConnected = "connected: connected to " + kTarget + "\n";
// Shared start of every lost-connection message.
const std::string kLostPrefix = "lost: the connection was lost: ";

// Armed comes from the first switch-on answer and is not repeated on later cycles. A failed
// connect yields only unreachable, quoting the HR_Error code and text. A failed exchange yields
// lost, naming the command. Status 217 takes its report from either stream. A cut line counts as
// crashed under status 0, while under SIGKILL the signal is what is reported. A supervisor stop
// adds no crashed event. A start failure gives crashed and nothing else. The alarm-cannot-sound
// note becomes a mute event without its parenthesised tail.
INSTANTIATE_TEST_SUITE_P(
    BoardwatchTranscripts, ReadCases,
    testing::Values(
        ReadCase{"MotionThenTheSwitchGoesOff",
                 startup() + cycle(false) + cycle(true, false, true) + cycle(true, true) +
                     cycle(false) + disarm(),
                 "", kExit0,
                 kConnected + "armed: the switch is on: the board is armed\n"
                              "motion: the board reports motion\n"
                              "alarm: the alarm sound was started\n"
                              "clear: the board reports no more motion\n"
                              "disarmed: the switch is off: the board is disarmed\n",
                 RunOutcome::Disarmed},
        ReadCase{"OffAtTheFirstPoll", startup() + disarm(), "", kExit0,
                 kConnected + "disarmed: the switch is off: the board is disarmed\n",
                 RunOutcome::Disarmed},
        ReadCase{"Refused", unreachable(kTarget, "10061,Connection refused", "10061"), "", kExit0,
                 "unreachable: cannot connect to " + kTarget + ": 10061 Connection refused\n",
                 RunOutcome::Unreachable},
        ReadCase{"TimedOut", unreachable(kTarget, "10060,Connection timed out", "10060"), "",
                 kExit0,
                 "unreachable: cannot connect to " + kTarget + ": 10060 Connection timed out\n",
                 RunOutcome::Unreachable},
        ReadCase{"UnknownHost", unreachable("0.0.0.0:0", "11001,Host not found", "11001"), "",
                 kExit0, "unreachable: cannot connect to " + kTarget + ": 11001 Host not found\n",
                 RunOutcome::Unreachable},
        ReadCase{"ExceptionInConnect",
                 t::prompts() + L("  HR_ResolvingBegin: " + kTarget) +
                     L("Error connecting to Arduino via TCP."),
                 "", kExit0,
                 "unreachable: cannot connect to " + kTarget +
                     ": the attempt failed inside boardmon (Error connecting to Arduino via "
                     "TCP.)\n",
                 RunOutcome::Unreachable},
        ReadCase{"NoAnswer",
                 startup() + cycle(false) + L("@isSwitchOn") + t::send('1') + t::timedOut(), "",
                 kExit0,
                 kConnected + "armed: the switch is on: the board is armed\n" + kLostPrefix +
                     "no answer to isSwitchOn within 1 s (10060 Connection timed out)\n",
                 RunOutcome::Lost},
        ReadCase{"ClosedByTheBoard",
                 startup() + L("@isSwitchOn") + t::send('1') + t::closedByBoard(), "", kExit0,
                 kConnected + kLostPrefix +
                     "the board closed the connection during isSwitchOn (10054 Connection "
                     "reset by peer)\n",
                 RunOutcome::Lost},
        ReadCase{"ResetByTheBoard",
                 startup() + t::isSwitchOn(t::kSwitchOn, true) + L("@isMotionDetected") +
                     t::send('2') + t::resetByBoard(),
                 "", kExit0,
                 kConnected + "armed: the switch is on: the board is armed\n" + kLostPrefix +
                     "the connection was reset during isMotionDetected (10054 Connection reset "
                     "by peer)\n",
                 RunOutcome::Lost},
        ReadCase{"CorruptAnswer", startup() + refusedAnswer("isSwitchOn", '1', "X052T"), "", kExit0,
                 kConnected + kLostPrefix + "bad answer to isSwitchOn: \"X052T\"\n",
                 RunOutcome::Lost},
        ReadCase{"EmptyLine",
                 startup() + L("@ledOff") + t::send('4') + L("@tlk_getStr") +
                     L("@tlk_i_recvPacket") + L("  HR_CanRead: ") + L("  HR_ReadCount: 2") +
                     L("@tlk_i_decode4Packet: packet=") + L("  length packet < 4") +
                     L("  decodePacket returned false to getstr") + L("tlk_getStr returned false"),
                 "", kExit0,
                 kConnected + kLostPrefix + "the board sent an empty line in answer to ledOff\n",
                 RunOutcome::Lost},
        ReadCase{"WrongCode",
                 startup() + L("@isSwitchOn") + t::send('1') + t::receive(t::kMotion) +
                     L("isSwitchOn received bad response"),
                 "", kExit0, kConnected + kLostPrefix + "bad answer to isSwitchOn: \"c052T\"\n",
                 RunOutcome::Lost},
        ReadCase{"WrongAckToTheLed",
                 startup() + t::isSwitchOn(t::kSwitchOn, true) +
                     t::isMotionDetected(t::kMotion, true) + L("@ledOn") + t::send('3') +
                     t::receive(t::kAck4) + L("ledOn received bad response"),
                 "", kExit0,
                 kConnected +
                     "armed: the switch is on: the board is armed\n"
                     "motion: the board reports motion\n" +
                     kLostPrefix + "bad answer to ledOn: \"0044\"\n",
                 RunOutcome::Lost},
        ReadCase{"SendFailed",
                 startup() + L("@sendAliveMsg") + t::send('5') +
                     L("@tlk_i_xmitPacket: SendString Failed. LastError=0"),
                 "", kExit0,
                 kConnected + kLostPrefix +
                     "sending the request of sendAliveMsg failed (LastError=0)\n",
                 RunOutcome::Lost},
        ReadCase{"ReceiveFailed",
                 startup() + L("@isSwitchOn") + t::send('1') + L("@tlk_getStr") +
                     L("@tlk_i_recvPacket") + L("@tlk_i_recvPacket: recvString error. LastError=0"),
                 "", kExit0,
                 kConnected + kLostPrefix +
                     "receiving the answer to isSwitchOn failed (LastError=0)\n",
                 RunOutcome::Lost},
        ReadCase{"Exit217WithItsReport",
                 startup() +
                     L("Runtime error 217: cannot read standard input: Bad file descriptor"),
                 "", RunEnd{RunEnd::How::Exited, 217, {}},
                 kConnected + "crashed: boardmon ended with exit status 217: Runtime error 217: "
                              "cannot read standard input: Bad file descriptor\n",
                 RunOutcome::Crashed},
        ReadCase{"Exit217ReportOnStandardError", startup() + cycle(false).substr(0, 40),
                 "Runtime error 217: cannot write to standard output: Broken pipe\n",
                 RunEnd{RunEnd::How::Exited, 217, {}},
                 kConnected + "crashed: boardmon ended with exit status 217: Runtime error 217: "
                              "cannot write to standard output: Broken pipe\n",
                 RunOutcome::Crashed},
        ReadCase{"NoSocketLibrary", L("Error loading Socket interface (ws2_32.dll)!"), "",
                 RunEnd{RunEnd::How::Exited, 217, {}},
                 "crashed: boardmon ended with exit status 217: Error loading Socket interface "
                 "(ws2_32.dll)!\n",
                 RunOutcome::Crashed},
        ReadCase{"KilledBySignal", startup() + cycle(false) + "@isSwit", "",
                 RunEnd{RunEnd::How::Signaled, 9, {}},
                 kConnected + "armed: the switch is on: the board is armed\n"
                              "crashed: boardmon was ended by SIGKILL\n",
                 RunOutcome::Crashed},
        ReadCase{"CutMidLineWithStatus0", startup() + cycle(false) + "@tlk_i_decode4Packet: pa", "",
                 kExit0,
                 kConnected + "armed: the switch is on: the board is armed\n"
                              "crashed: boardmon's trace ended in the middle of a line: "
                              "\"@tlk_i_decode4Packet: pa\"\n",
                 RunOutcome::Crashed},
        ReadCase{"NotStarted", "", "",
                 RunEnd{RunEnd::How::NotStarted, 0, "No such file or directory"},
                 "crashed: boardmon could not be started: No such file or directory\n",
                 RunOutcome::Crashed},
        ReadCase{"StoppedBySupervisor", startup() + cycle(false), "",
                 RunEnd{RunEnd::How::Stopped, 15, {}},
                 kConnected + "armed: the switch is on: the board is armed\n", RunOutcome::Stopped},
        ReadCase{"TheAlarmCannotSound",
                 startup() + cycle(true, false, true) + cycle(true, true) + disarm(),
                 "boardmon: the alarm cannot sound: aplay ended with exit status 1 (said once "
                 "per run)\n",
                 kExit0,
                 kConnected + "armed: the switch is on: the board is armed\n"
                              "motion: the board reports motion\n"
                              "alarm: the alarm sound was started\n"
                              "disarmed: the switch is off: the board is disarmed\n"
                              "mute: the alarm cannot sound: aplay ended with exit status 1\n",
                 RunOutcome::Disarmed}));

TEST(BoardwatchReader, BoardBytesAreEscapedInMessages) {
    // ESC, "[2J", BEL, a backslash and 0xff. The expected message shows each non-printable byte
    // and the backslash as \x with uppercase hex, so no raw control byte reaches the message.
    const std::string packet = "\x1b[2J\x07\\\xff";
    const Told told = readRun(
        startup() + L("@isSwitchOn") + t::send('1') + t::receive(t::kSwitchOn).substr(0, 0) +
            L("@tlk_getStr") + L("@tlk_i_recvPacket") +
            L("@tlk_i_decode4Packet: packet=" + packet) + L("isSwitchOn received bad response"),
        "", kExit0);
    // Two events: connected, then lost.
    ASSERT_EQ(told.events.size(), 2U);
    EXPECT_EQ(told.events[1].message,
              "the connection was lost: bad answer to isSwitchOn: \"\\x1B[2J\\x07\\x5C\\xFF\"");
}

TEST(BoardwatchReader, AHugeLineIsHeldInPartAndCounted) {
    // A flood of bytes without a line end, as a hostile board may send, then CR LF.
    const std::string flood(1 << 20, 'A');
    // 1 MiB of one byte fed in 4096-byte pieces. The message keeps the first 40 bytes, then "..."
    // and the full length, 1 << 20 = 1048576 bytes.
    const Told told =
        readRun(startup() + L("@isSwitchOn") + t::send('1') + L("@tlk_getStr") +
                    L("@tlk_i_recvPacket") + L("@tlk_i_decode4Packet: packet=" + flood) +
                    L("  decodePacket returned false to getstr") + L("tlk_getStr returned false"),
                "", kExit0, 4096);
    ASSERT_EQ(told.events.size(), 2U);
    EXPECT_EQ(told.events[1].message, "the connection was lost: bad answer to isSwitchOn: \"" +
                                          std::string(40, 'A') + "... (1048576 bytes)\"");
}

TEST(BoardwatchReader, TheLedIsWhatTheBoardAccepted) {
    // ledOn answered, then the keep-alive's entry: on. ledOff sent but never answered: still on.
    const std::string out =
        startup() + cycle(true, false, true) + t::isSwitchOn(t::kSwitchOn, true) +
        t::isMotionDetected(t::kNoMotion, false) + L("@ledOff") + t::send('4') + t::timedOut();
    EXPECT_EQ(readRun(out, "", kExit0).state.led, Reading::On);
    // A motion cycle followed by disarm ends on the board's answer to ledOff, so the LED is Off.
    EXPECT_EQ(readRun(startup() + cycle(true) + disarm(), "", kExit0).state.led, Reading::Off);
    // Here ledOn's answer has been read, but the run ends by SIGKILL with nothing after it, and
    // the LED is reported Unknown.
    EXPECT_EQ(readRun(startup() + L("@ledOn") + t::send('3') + t::receive(t::kAck3), "",
                      RunEnd{RunEnd::How::Signaled, 9, {}})
                  .state.led,
              Reading::Unknown);
}

TEST(BoardwatchReader, LinesWithoutTheirCrLfEndAreOneLine) {
    // A lone LF or CR is a byte of the line: "tlk_getStr returned false" split by LF is no
    // failure message.
    TraceReader reader;
    // A line holding a lone LF or CR is not recognised as either message, so nothing comes out.
    const auto obs = reader.feedStdout("tlk_getStr\nreturned false\r\n  ok to play\rthe sound\r\n");
    EXPECT_TRUE(obs.empty());
    // The alarm line is complete, but its CR LF is not, so the reader holds the line until the LF
    // arrives in the next feed.
    const auto alarm = reader.feedStdout("  ok to play the sound\r");
    EXPECT_TRUE(alarm.empty());
    const auto done = reader.feedStdout("\n");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].kind, Observation::Kind::Alarm);
}

} // namespace
