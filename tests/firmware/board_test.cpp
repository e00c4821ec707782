// The board logic as the firmware runs it, driven on the host: the framing examples of the
// protocol notes, the request rules, and what hostile input and silence do to the board.
#include "board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string framed(const std::string& payload) {
    std::uint8_t out[board::kMaxAnswerLine] = {};
    const std::uint8_t n =
        board::frameLine(bytes(payload), static_cast<std::uint8_t>(payload.size()), out);
    return std::string(reinterpret_cast<const char*>(out), n);
}

// Every packet of a normal conversation, worked out by hand in the protocol notes.
TEST(FrameLine, BuildsTheWorkedExamples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "5041\r\n"},   {"2", "6042\r\n"},   {"3", "7043\r\n"},   {"4", "0044\r\n"},
        {"5", "1045\r\n"},   {"1T", "`051T\r\n"}, {"1F", "r051F\r\n"}, {"2T", "c052T\r\n"},
        {"2F", "q052F\r\n"}, {"11", "%0511\r\n"}, // a sum below 32 is lifted
        {"", "#03\r\n"},
    };
    for (const auto& [payload, line] : cases) {
        EXPECT_EQ(framed(payload), line) << payload;
    }
}

TEST(FrameLine, TakesSeventeenBytesAndRefusesMore) {
    const std::string longest(17, 'a');
    const std::string line = framed(longest);
    ASSERT_EQ(line.size(), 22U);
    EXPECT_EQ(line.substr(1, 2), "20");
    EXPECT_EQ(framed(std::string(18, 'a')), "");
}

struct DecodeCase {
    const char* why;
    std::string line;
    int payload; // length, or -1 for a line to ignore
};

TEST(DecodeRequest, AcceptsOnlyWellFormedPackets) {
    const std::vector<DecodeCase> cases = {
        {"request 1", "5041", 1},
        {"request 5", "1045", 1},
        {"bytes past the length field", "5041xyz", 1},
        {"empty payload, four bytes", "#03x", 0},
        {"three bytes", "#03", -1},
        {"nothing", "", -1},
        {"checksum off by one", "4041", -1},
        {"tens digit not a digit", "5a41", -1},
        {"units digit not a digit", "50/1", -1},
        {"length 2", "0021", -1},
        {"length past the line", "I0911", -1},
        {"length 21", "#21" + std::string(18, 'a'), -1},
        {"length 20", "c20" + std::string(17, 'a'), 17},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(board::decodeRequest(bytes(c.line), static_cast<std::uint8_t>(c.line.size())),
                  c.payload)
            << c.why;
    }
}

// Pins that record what the board did with them.
struct FakePins {
    bool switchClosed = false;
    bool moving = false;
    bool led = false;
    int ledWrites = 0;
    bool switchOn() const { return switchClosed; }
    bool motion() const { return moving; }
    void setLed(bool on) {
        led = on;
        ++ledWrites;
    }
};

TEST(Respond, AnswersEachRequestFromThePins) {
    struct Case {
        std::string request;
        bool switchClosed;
        bool moving;
        std::string answer;
        int ledAfter; // -1: the LED is not touched
    };
    const std::vector<Case> cases = {
        {"1", true, false, "1T", -1}, {"1", false, true, "1F", -1}, {"2", false, true, "2T", -1},
        {"2", true, false, "2F", -1}, {"3", false, false, "3", 1},  {"4", false, false, "4", 0},
        {"5", true, true, "5", -1},   {"0", true, true, "", -1},    {"6", true, true, "", -1},
        {"11", true, true, "", -1},   {"3 ", true, true, "", -1},   {"", true, true, "", -1},
    };
    for (const auto& c : cases) {
        FakePins pins{c.switchClosed, c.moving, c.ledAfter == 0, 0};
        std::uint8_t answer[2] = {};
        const std::uint8_t n = board::respond(
            bytes(c.request), static_cast<std::uint8_t>(c.request.size()), pins, answer);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer), n), c.answer) << c.request;
        EXPECT_EQ(pins.ledWrites, c.ledAfter < 0 ? 0 : 1) << c.request;
        if (c.ledAfter >= 0) {
            EXPECT_EQ(pins.led, c.ledAfter == 1) << c.request;
        }
    }
}

// A board fed bytes at chosen moments, collecting everything it answers.
class Fed {
public:
    FakePins pins;
    board::Board<FakePins> logic{pins};
    board::Millis now = 0;

    // Feeds the bytes one at a time at the current time; returns the answers they produced.
    std::string send(const std::string& text) {
        std::string answers;
        for (const char c : text) {
            std::uint8_t out[board::kMaxAnswerLine];
            const std::uint8_t n = logic.receive(static_cast<std::uint8_t>(c), now, out);
            answers.append(reinterpret_cast<const char*>(out), n);
        }
        return answers;
    }
    // Lets time pass in steps of 10 ms, as the firmware's clock ticks.
    void wait(board::Millis ms) {
        for (board::Millis t = 0; t < ms; t += 10) {
            now = static_cast<board::Millis>(now + 10);
            logic.tick(now);
        }
    }
};

TEST(Board, AnswersAConversationFedByteByByte) {
    Fed b;
    b.pins.switchClosed = true;
    b.pins.moving = true;
    EXPECT_EQ(b.send("5041\r\n6042\r\n7043\r\n1045\r\n"), "`051T\r\nc052T\r\n7043\r\n1045\r\n");
    EXPECT_TRUE(b.pins.led);
    EXPECT_EQ(b.send("0044\r\n"), "0044\r\n");
    EXPECT_FALSE(b.pins.led);
}

TEST(Board, IgnoresBadLinesAndAnswersTheNextGoodOne) {
    const std::vector<std::pair<const char*, std::string>> hostile = {
        {"bad checksum", "4041\r\n"},
        {"bad length", "5091\r\n"},
        {"length not digits", "5x41\r\n"},
        {"unknown request", "2046\r\n"},
        {"two-byte request", "%0511\r\n"},
        {"empty line", "\r\n"},
        {"lone LF inside", "50\n41\r\n"},
        {"lone CR inside", "50\r41\r\n"},
        {"line one byte too long", "5041" + std::string(17, 'x') + "\r\n"},
        {"a flood", std::string(5000, '5') + "\r\n"},
        {"binary", std::string("\0\xff\x80\r\r\n", 6)},
    };
    for (const auto& [why, line] : hostile) {
        Fed b;
        b.pins.switchClosed = true;
        EXPECT_EQ(b.send(line), "") << why;
        EXPECT_EQ(b.send("5041\r\n"), "`051T\r\n") << "after " << why;
    }
}

TEST(Board, KeepsTheLongestLineThatFits) {
    Fed b;
    b.pins.switchClosed = true;
    // 20 bytes before CR LF: the packet and 16 bytes its length field does not count.
    EXPECT_EQ(b.send("5041" + std::string(16, 'x') + "\r\n"), "`051T\r\n");
}

TEST(Board, DropsAHalfLineAfterASecondOfSilence) {
    Fed b;
    b.pins.switchClosed = true;
    EXPECT_EQ(b.send("60"), "");
    b.wait(1000);
    // Without the drop this would read "605041", whose checksum is wrong.
    EXPECT_EQ(b.send("5041\r\n"), "`051T\r\n");

    // Pieces that come within the second are one line, however long the line takes in all.
    EXPECT_EQ(b.send("50"), "");
    b.wait(990);
    EXPECT_EQ(b.send("4"), "");
    b.wait(990);
    EXPECT_EQ(b.send("1\r\n"), "`051T\r\n");
}

TEST(Board, ForgetsAnOverlongLineAfterSilenceToo) {
    Fed b;
    EXPECT_EQ(b.send(std::string(100, 'x')), "");
    b.wait(1000);
    EXPECT_EQ(b.send("1045\r\n"), "1045\r\n");
}

TEST(Board, RestartForgetsTheHalfLine) {
    Fed b;
    EXPECT_EQ(b.send("10"), "");
    b.logic.restart();
    EXPECT_EQ(b.send("1045\r\n"), "1045\r\n");
}

TEST(Board, TurnsTheLedOffFiveSecondsAfterTheLastValidRequest) {
    Fed b;
    b.send("7043\r\n");
    ASSERT_TRUE(b.pins.led);
    b.wait(3000);
    b.send("1045\r\n"); // a sign of life: the five seconds start again
    b.wait(4990);
    EXPECT_TRUE(b.pins.led);
    b.send("4041\r\n"); // a bad packet is no sign of life
    b.send("10");       // nor is half a line
    b.wait(10);
    EXPECT_FALSE(b.pins.led);
    const int writes = b.pins.ledWrites;
    b.wait(20000);
    EXPECT_EQ(b.pins.ledWrites, writes) << "the LED is turned off once, not over and over";
}

TEST(Board, LedSafetyWaitsForAFirstRequestAndSurvivesTheClockWrap) {
    Fed b;
    b.wait(10000);
    EXPECT_EQ(b.pins.ledWrites, 0);
    b.now = 65530; // the 16-bit clock is about to wrap
    b.send("7043\r\n");
    b.wait(4990);
    EXPECT_TRUE(b.pins.led);
    b.wait(10);
    EXPECT_FALSE(b.pins.led);
}

} // namespace
