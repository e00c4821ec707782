// The exchange with one monitor, driven without a network: every answer below is written out by
// hand from the packet rules (checksum = XOR of the length digits and payload, lifted to 32..127).
#include "common/event_log.hpp"
#include "faults.hpp"
#include "scenario.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardsim {
namespace {

using namespace boardtools;

// Records what the session did to the connection, in order.
class FakeLink final : public Link {
public:
    // Every call the session made, in order: sends, failed sends, pauses, close and abort.
    std::vector<std::string> events;
    // Only the bytes of successful sends.
    std::vector<std::string> sends;
    // Sends after this many succeed fail as if the monitor had gone.
    std::size_t sendsBeforeFailure = SIZE_MAX;
    // Returned by every pause; Stopped acts as if a stop request arrived during the delay.
    IoStatus pauseStatus = IoStatus::Ok;

    IoStatus send(std::string_view bytes) override {
        // Counts successful sends only: 0 fails the very first, and SIZE_MAX never fails.
        if (sends.size() >= sendsBeforeFailure) {
            events.push_back("send failed");
            return IoStatus::PeerGone;
        }
        sends.emplace_back(bytes);
        events.push_back("send " + std::string(bytes));
        return IoStatus::Ok;
    }
    IoStatus pause(std::uint64_t ms) override {
        events.push_back("pause " + std::to_string(ms));
        return pauseStatus;
    }
    void closeOrderly() override { events.push_back("close"); }
    void abort() override { events.push_back("abort"); }
    // The log's "lost send:" lines carry this text.
    std::string lastError() const override { return "send: Broken pipe"; }
};

// Fills the fault plan before building the Session, which is given the plan when it is built. The
// session is optional so tests can create it late, or replace it to act as a new connection.
class SessionTest : public ::testing::Test {
protected:
    Session& start(const std::vector<std::string>& faults, std::string_view cycles = "oM.") {
        for (const auto& f : faults) {
            plan.add(parseFault(f));
        }
        // Default cycles "oM." give a switch that is on, then on with motion, then off.
        session.emplace(parseCycles(cycles), plan, log, link);
        return *session;
    }

    FaultPlan plan;
    std::vector<std::string> lines;
    // Each line the log writes is collected in lines, in order.
    EventLog log{[this](std::string_view line) { lines.emplace_back(line); }};
    FakeLink link;
    std::optional<Session> session;
};

TEST_F(SessionTest, AnswersEachRequestAndLogsBothDirections) {
    Session& s = start({});
    // open() returns true when no accept fault ends the connection.
    EXPECT_TRUE(s.open());
    // "5041" is valid: '0' XOR '4' XOR '1' gives '5', its checksum byte, and the switch answer
    // "1T" takes checksum '`'.
    EXPECT_TRUE(s.receive("5041\r\n6042\r\n"));
    EXPECT_TRUE(s.receive("5041\r\n6042\r\n7043\r\n0044\r\n1045\r\n"));
    // peerClosed logs "eof"; finish then closes the link and logs "close".
    s.peerClosed();
    s.finish();

    EXPECT_EQ(link.sends,
              (std::vector<std::string>{"`051T\r\n", "q052F\r\n", "`051T\r\n", "c052T\r\n",
                                        "7043\r\n", "0044\r\n", "1045\r\n"}));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  R"(rx "5041\r\n")", R"(tx "`051T\r\n")", R"(rx "6042\r\n")", R"(tx "q052F\r\n")",
                  R"(rx "5041\r\n")", R"(tx "`051T\r\n")", R"(rx "6042\r\n")", R"(tx "c052T\r\n")",
                  R"(rx "7043\r\n")", R"(tx "7043\r\n")", R"(rx "0044\r\n")", R"(tx "0044\r\n")",
                  R"(rx "1045\r\n")", R"(tx "1045\r\n")", "eof", "close"}));
    EXPECT_EQ(s.requests(), 7U);
    EXPECT_TRUE(s.ended());
}

TEST_F(SessionTest, OnlyCrLfEndsALineWhereverTheBytesAreCut) {
    Session& s = start({});
    // The pieces split the bytes between CR and LF, yet each request is answered exactly once when
    // its CR LF is complete.
    for (const char* piece : {"50", "41\r", "\n60", "42", "\r", "\n"}) {
        EXPECT_TRUE(s.receive(piece));
    }
    EXPECT_EQ(link.sends, (std::vector<std::string>{"`051T\r\n", "q052F\r\n"}));

    // A lone LF or CR does not end the line; the packet then carries trailing bytes it does not
    // count, which a board ignores.
    lines.clear();
    // All of this is one line ending at the final CR LF. The length field "04" covers only "5041",
    // so the stray bytes after it are ignored and the switch query is answered.
    EXPECT_TRUE(s.receive("5041\n6042\r7043\r\n"));
    EXPECT_EQ(link.sends.size(), 3U);
    EXPECT_EQ(link.sends.back(), "`051T\r\n");
    EXPECT_EQ(lines.front(), R"(rx "5041\n6042\r7043\r\n")");
}

TEST_F(SessionTest, BadRequestsAreLoggedAndNotAnswered) {
    Session& s = start({});
    EXPECT_TRUE(s.receive("4041\r\n")); // checksum wrong
    EXPECT_TRUE(s.receive("xx\r\n"));   // not a packet
    EXPECT_TRUE(s.receive("1046\r\n")); // unknown code
    EXPECT_TRUE(s.receive("\r\n"));     // empty line
    EXPECT_TRUE(link.sends.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{R"(rx "4041\r\n")", R"(bad-request "4041\r\n")",
                                               R"(rx "xx\r\n")", R"(bad-request "xx\r\n")",
                                               R"(rx "1046\r\n")", R"(bad-request "1046\r\n")",
                                               R"(rx "\r\n")", R"(bad-request "\r\n")"}));
    // They still count as request lines.
    EXPECT_EQ(s.requests(), 4U);
}

TEST_F(SessionTest, LeftoverBytesAreLoggedWhenTheMonitorCloses) {
    Session& s = start({});
    // A lone CR does not end a line, so "60\r" waits as a partial line until the monitor closes.
    EXPECT_TRUE(s.receive("5041\r\n60\r"));
    s.peerClosed();
    s.finish();
    // A second finish adds neither a log line nor a second close.
    s.finish();
    EXPECT_EQ(lines, (std::vector<std::string>{R"(rx "5041\r\n")", R"(tx "`051T\r\n")",
                                               R"(rx-partial "60\r")", "eof", "close"}));
    EXPECT_EQ(link.events.back(), "close");
    // Only the answer to 5041 and the single close reach the link.
    EXPECT_EQ(link.events.size(), 2U); // one send, one close
}

TEST_F(SessionTest, ScenarioStartsOverForEachConnection) {
    start({}, "M.");
    EXPECT_TRUE(session->receive("5041\r\n5041\r\n"));
    // A fresh Session with the same plan and link starts the cycles over. "M." answers 1T then 1F
    // on the first connection, and 1T again on the second, with motion T.
    session.emplace(parseCycles("M."), plan, log, link);
    EXPECT_TRUE(session->receive("5041\r\n6042\r\n"));
    EXPECT_EQ(link.sends,
              (std::vector<std::string>{"`051T\r\n", "r051F\r\n", "`051T\r\n", "c052T\r\n"}));
}

TEST_F(SessionTest, ALineTooLongForTheBoardIsNotAnswered) {
    Session& s = start({});
    // Twenty bytes are the most a board keeps; one more and the line is dropped whole.
    const std::string longest = "5041" + std::string(16, 'x') + "\r\n";
    const std::string tooLong = "5041" + std::string(17, 'x') + "\r\n";
    EXPECT_TRUE(s.receive(tooLong));
    EXPECT_TRUE(link.sends.empty());
    EXPECT_TRUE(s.receive(longest));
    EXPECT_EQ(link.sends, (std::vector<std::string>{"`051T\r\n"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "rx \"" + tooLong.substr(0, 21) + "\\r\\n\"",
                         "bad-request \"" + tooLong.substr(0, 21) + "\\r\\n\"",
                         "rx \"" + longest.substr(0, 20) + "\\r\\n\"", R"(tx "`051T\r\n")"}));
    // The dropped line counts as a request line too.
    EXPECT_EQ(s.requests(), 2U);
}

// The board's clock, set by hand.
class TimedSessionTest : public SessionTest {
protected:
    // An answer delay of 0 and a clock that returns now, so tests move time by assigning to now.
    Session& startTimed() {
        session.emplace(parseCycles("o"), plan, log, link, 0, [this] { return now; });
        return *session;
    }
    board::Millis now = 0;
};

TEST_F(TimedSessionTest, AHalfLineIsDroppedAfterASecondOfSilence) {
    Session& s = startTimed();
    EXPECT_TRUE(s.receive("60"));
    now = 999;
    // At 999 ms the half line is under a second old and is kept, so the next bytes complete
    // "6042".
    s.tick();
    EXPECT_TRUE(s.receive("42\r\n50"));
    EXPECT_EQ(link.sends, (std::vector<std::string>{"q052F\r\n"}));

    // Dropped by the clock alone, or when the next bytes come too late.
    now = 1999;
    // 1000 ms after "50" arrived, the tick alone drops it.
    s.tick();
    EXPECT_TRUE(s.receive("41\r\n60"));
    now = 3500;
    // "60" came at 1999 and the next bytes at 3500, more than a second later, so "60" is dropped
    // on arrival and "42" starts a line of its own.
    EXPECT_TRUE(s.receive("42\r\n"));
    EXPECT_EQ(link.sends.size(), 1U);
    EXPECT_EQ(lines, (std::vector<std::string>{R"(rx "6042\r\n")", R"(tx "q052F\r\n")",
                                               R"(rx-partial "50")", R"(rx "41\r\n")",
                                               R"(bad-request "41\r\n")", R"(rx-partial "60")",
                                               R"(rx "42\r\n")", R"(bad-request "42\r\n")"}));
    // 6042, 41 and 42 are counted; the dropped half lines are not.
    EXPECT_EQ(s.requests(), 3U);
}

TEST_F(TimedSessionTest, TheLedGoesOffFiveSecondsAfterTheLastValidRequest) {
    Session& s = startTimed();
    EXPECT_TRUE(s.receive("7043\r\n"));
    EXPECT_TRUE(s.ledOn());
    now = 4000;
    EXPECT_TRUE(s.receive("1045\r\n")); // a keep-alive is a valid request
    now = 8999;
    s.tick();
    // 4999 ms after the keep-alive, the LED is still on.
    EXPECT_TRUE(s.ledOn());
    EXPECT_TRUE(s.receive("junk\r\n")); // a bad line is not
    now = 9000;
    s.tick();
    // Exactly 5000 ms after the keep-alive, the last valid request, the LED goes off.
    EXPECT_FALSE(s.ledOn());
    // Nothing is sent when the LED goes off.
    EXPECT_EQ(link.sends, (std::vector<std::string>{"7043\r\n", "1045\r\n"}));
}

struct FaultCase {
    const char* name;
    std::vector<std::string> faults;
    std::string input;
    std::vector<std::string> events; // what reached the link, in order
    bool goesOn = true;              // receive() still wants input afterwards
};

// gtest prints a case by its name instead of dumping its fields.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Each FaultCase runs on a fresh SessionTest fixture.
class FaultTable : public SessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, ShapesTheAnswer) {
    const FaultCase& c = GetParam();
    Session& s = start(c.faults);
    // open() runs the accept faults before any input; those cases give no input at all.
    EXPECT_TRUE(s.open());
    EXPECT_EQ(s.receive(c.input), c.goesOn);
    EXPECT_EQ(link.events, c.events);
}

// "N:" targets the Nth request line, counting bad lines too, and "accept:" targets the
// connection's start. answer= swaps the payload and recomputes length and checksum, even past
// twenty bytes ("021"). badsum alters the checksum, lf and cr change the line end, and split and
// trickle send pieces with pauses. extra appends lines to the same write, raw sends bytes with no
// line end, and silent still advances the cycles. reset stops the remaining actions. bigline pads
// the shaped packet with 'A' up to N bytes before its line end, leaving it alone when N is
// shorter.
const FaultCase kFaultCases[] = {
    {"AnswerReplaced", {"1:answer=1t"}, "5041\r\n", {"send @051t\r\n"}},
    {"EmptyAnswer", {"1:answer="}, "5041\r\n", {"send #03\r\n"}},
    {"AnswerToABadRequest", {"1:answer=5"}, "zz\r\n", {"send 1045\r\n"}},
    {"AnswerToALineTooLongForTheBoard",
     {"1:answer=5"},
     "5041" + std::string(17, 'x') + "\r\n",
     {"send 1045\r\n"}},
    {"AnswerLongerThanABoardSends",
     {"1:answer=ABCDEFGHIJKLMNOPQR"},
     "5041\r\n",
     {"send 021ABCDEFGHIJKLMNOPQR\r\n"}},
    {"BadSum", {"1:badsum"}, "5041\r\n", {"send a051T\r\n"}},
    {"BadSumOfAReplacedAnswer", {"1:answer=5", "1:badsum"}, "5041\r\n", {"send 2045\r\n"}},
    {"LfOnly", {"1:lf"}, "5041\r\n", {"send `051T\n"}},
    {"CrOnly", {"1:cr"}, "5041\r\n", {"send `051T\r"}},
    {"Split",
     {"1:split=3@20"},
     "5041\r\n",
     {"send `05", "pause 20", "send 1T\r", "pause 20", "send \n"}},
    {"Trickle",
     {"2:trickle=5"},
     "5041\r\n1045\r\n",
     {"send `051T\r\n", "send 1", "pause 5", "send 0", "pause 5", "send 4", "pause 5", "send 5",
      "pause 5", "send \r", "pause 5", "send \n"}},
    {"ExtraLineInTheSameWrite", {"1:extra=c052T"}, "5041\r\n", {"send `051T\r\nc052T\r\n"}},
    {"ExtrasKeepTheirOrder",
     {"1:extra=A", "1:extra=B\\r"},
     "6042\r\n",
     {"send q052F\r\nA\r\nB\r\r\n"}},
    {"ExtraWithoutAnAnswer", {"1:extra=1045"}, "junk\r\n", {"send 1045\r\n"}},
    {"RawReplacesTheAnswer", {"1:raw=1045"}, "5041\r\n", {"send 1045"}},
    {"RawEmptySendsNothing", {"1:raw="}, "5041\r\n", {}},
    {"ActionsRunInOrder",
     {"1:raw=A", "1:delay=10", "1:raw=B"},
     "5041\r\n",
     {"send A", "pause 10", "send B"}},
    {"DelayThenTheAnswer", {"1:delay=40"}, "5041\r\n", {"pause 40", "send `051T\r\n"}},
    {"SilentStillCountsTheRequest",
     {"1:silent"},
     "5041\r\n5041\r\n6042\r\n",
     {"send `051T\r\n", "send c052T\r\n"}},
    {"BadLinesCountForWhen", {"2:answer=3"}, "xx\r\n5041\r\n", {"send 7043\r\n"}},
    {"WhenPastTheLastLineDoesNothing", {"9:close"}, "5041\r\n", {"send `051T\r\n"}},
    {"CloseInsteadOfTheAnswer",
     {"2:close"},
     "5041\r\n6042\r\n5041\r\n",
     {"send `051T\r\n", "close"},
     false},
    {"ResetInsteadOfTheAnswer",
     {"1:delay=5", "1:reset", "1:raw=never"},
     "5041\r\n",
     {"pause 5", "abort"},
     false},
    {"BigLineShorterThanThePacket", {"1:bigline=2"}, "5041\r\n", {"send `051T\r\n"}},
    {"BigLineTakesTheShapedPacket",
     {"1:badsum", "1:lf", "1:bigline=10"},
     "5041\r\n",
     {"send a051TAAAAA\n"}},
    {"AcceptRaw", {"accept:raw=hello\\r\\n"}, "", {"send hello\r\n"}},
    {"AcceptDelayThenAnswers", {"accept:delay=7"}, "1045\r\n", {"pause 7", "send 1045\r\n"}},
};

// Each instantiated test takes its case's name.
INSTANTIATE_TEST_SUITE_P(Session, FaultTable, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AnswerDelayComesBeforeEveryRequestsActionsAndAnswer) {
    plan.add(parseFault("2:raw=x"));
    plan.add(parseFault("3:close"));
    // The fifth argument is an answer delay of 50 ms.
    session.emplace(parseCycles("o"), plan, log, link, 50);
    EXPECT_TRUE(session->open());
    EXPECT_FALSE(session->receive("5041\r\n5041\r\n5041\r\n"));
    // The 50 ms pause comes first for each request, even the one whose fault closes the
    // connection, after which receive returns false.
    EXPECT_EQ(link.events, (std::vector<std::string>{"pause 50", "send `051T\r\n", "pause 50",
                                                     "send x", "pause 50", "close"}));
}

TEST_F(SessionTest, AcceptCloseEndsTheConnectionBeforeReading) {
    Session& s = start({"accept:close"});
    // The connection ends before any request is read: nothing is logged as received, and later
    // input is refused.
    EXPECT_FALSE(s.open());
    EXPECT_TRUE(s.ended());
    EXPECT_FALSE(s.receive("5041\r\n"));
    EXPECT_EQ(link.events, (std::vector<std::string>{"close"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"close"}));
}

TEST_F(SessionTest, ResetIsLoggedAndNothingFollows) {
    Session& s = start({"2:reset"});
    EXPECT_FALSE(s.receive("5041\r\n6042\r\n7043\r\n"));
    s.finish();
    // The reset happens after request 2 is logged as received, and 7043 is never read. finish adds
    // no close after the abort.
    EXPECT_EQ(lines, (std::vector<std::string>{R"(rx "5041\r\n")", R"(tx "`051T\r\n")",
                                               R"(rx "6042\r\n")", "reset"}));
    EXPECT_EQ(link.events.back(), "abort");
}

TEST_F(SessionTest, FloodStreamsFixedChunksWithoutLineEnds) {
    // Two full chunks plus 1000 bytes, so the flood needs three sends, none longer than kChunk.
    const std::uint64_t total = 2 * Session::kChunk + 1000;
    Session& s = start({"1:flood=" + std::to_string(total)});
    EXPECT_TRUE(s.receive("5041\r\n"));
    ASSERT_EQ(link.sends.size(), 3U);
    std::uint64_t sent = 0;
    for (const auto& chunk : link.sends) {
        EXPECT_LE(chunk.size(), Session::kChunk);
        EXPECT_EQ(chunk.find_first_of("\r\n"), std::string::npos);
        sent += chunk.size();
    }
    EXPECT_EQ(sent, total);
    // The log gives the flood's total byte count.
    EXPECT_EQ(lines.back(), "tx flood " + std::to_string(total) + " bytes");
}

TEST_F(SessionTest, FloodStopsQuietlyWhenTheMonitorGoes) {
    Session& s = start({"1:flood=1G"});
    // The third send fails, partway through the flood.
    link.sendsBeforeFailure = 2;
    EXPECT_FALSE(s.receive("5041\r\n6042\r\n"));
    EXPECT_EQ(link.sends.size(), 2U);
    // The log counts only the bytes that were sent, two chunks. After the failed send the
    // connection closes, and 6042 is never read.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  R"(rx "5041\r\n")", "tx flood " + std::to_string(2 * Session::kChunk) + " bytes",
                  "lost send: Broken pipe", "close"}));
}

TEST_F(SessionTest, BigLineHasTheAnswerFirstAndTheLineEndLast) {
    Session& s = start({"1:bigline=100000", "2:bigline=5000"});
    EXPECT_TRUE(s.receive("5041\r\n6042\r\n"));
    ASSERT_GE(link.sends.size(), 3U);
    std::string first;
    for (std::size_t i = 0; i + 1 < link.sends.size(); ++i) {
        first += link.sends[i];
    }
    // The first bigline arrives over several sends: the answer, 'A' padding up to 100000 bytes,
    // then CR LF, 100002 bytes in all.
    EXPECT_EQ(first.size(), 100002U);
    EXPECT_EQ(first.substr(0, 5), "`051T");
    EXPECT_EQ(first.find_first_of("\r\n"), 100000U);
    EXPECT_EQ(first.substr(100000), "\r\n");

    const std::string& second = link.sends.back();
    // The 5000-byte bigline comes in one send: the five-byte answer, 4995 'A', then CR LF.
    EXPECT_EQ(second, "q052F" + std::string(4995, 'A') + "\r\n");
    EXPECT_EQ(lines[1], "tx bigline 100002 bytes");
    // The logged sizes include the CR LF.
    EXPECT_EQ(lines.back(), "tx bigline 5002 bytes");
}

TEST_F(SessionTest, StopDuringADelayEndsTheConnection) {
    Session& s = start({"1:delay=1000"});
    link.pauseStatus = IoStatus::Stopped;
    // A pause that returns Stopped ends the connection before the answer is sent.
    EXPECT_FALSE(s.receive("5041\r\n"));
    EXPECT_TRUE(link.sends.empty());
    EXPECT_EQ(lines.back(), "close");
}

TEST_F(SessionTest, FailedAnswerEndsTheConnection) {
    Session& s = start({});
    // 0 makes the very first send fail.
    link.sendsBeforeFailure = 0;
    EXPECT_FALSE(s.receive("5041\r\n6042\r\n"));
    // The tx line is logged before the failed send is reported; 6042 is never read.
    EXPECT_EQ(lines, (std::vector<std::string>{R"(rx "5041\r\n")", R"(tx "`051T\r\n")",
                                               "lost send: Broken pipe", "close"}));
}

} // namespace
} // namespace boardsim
