// boardemu's command line and the pin commands on its standard input.
#include "cli.hpp"
#include "commands.hpp"
#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardemu {
namespace {

TEST(ParseArgs, DefaultsAndEveryOption) {
    const Options d = parseArgs({"board.elf"});
    EXPECT_EQ(d.firmware, "board.elf");
    EXPECT_EQ(d.listen.text(), "127.0.0.1:8888");
    EXPECT_FALSE(d.switchOn);
    EXPECT_FALSE(d.motion);
    EXPECT_EQ(d.answerDelayMs, 0U);
    EXPECT_TRUE(d.logPath.empty());
    EXPECT_TRUE(d.paced);
    EXPECT_FALSE(d.ethernet);
    EXPECT_EQ(d.autoResetMs, 0U);
    EXPECT_EQ(d.chipReadyAfterMs, 0U);

    // Options may come before the firmware path. "[::1]:0" shows that a bracketed IPv6 address
    // with port 0 is accepted and that text() gives it back unchanged.
    const Options o =
        parseArgs({"--listen", "[::1]:0", "--switch=on", "--motion", "on", "--answer-delay", "50",
                   "--log=-", "--unpaced", "--ethernet", "fw.elf"});
    EXPECT_EQ(o.listen.text(), "[::1]:0");
    EXPECT_TRUE(o.switchOn);
    EXPECT_TRUE(o.motion);
    EXPECT_EQ(o.answerDelayMs, 50U);
    EXPECT_EQ(o.logPath, "-");
    EXPECT_FALSE(o.paced);
    EXPECT_TRUE(o.ethernet);
    EXPECT_EQ(o.firmware, "fw.elf");

    EXPECT_EQ(parseArgs({"--auto-reset", "1000", "fw.elf"}).autoResetMs, 1000U);
    // --chip-ready-after is given together with --ethernet here, because without it the value is
    // refused.
    EXPECT_EQ(parseArgs({"--ethernet", "--chip-ready-after=300", "fw.elf"}).chipReadyAfterMs, 300U);

    // --help selects Help mode even when another argument follows it.
    EXPECT_EQ(parseArgs({"--help", "whatever"}).mode, Options::Mode::Help);
}

TEST(ParseArgs, RefusesWhatItCannotUse) {
    // Each inner vector is one whole argument list. The cases cover a missing or second firmware
    // path, bad values, an unknown option, a value attached to a plain flag, a trailing option
    // with no value, and option pairs that cannot be combined.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--switch", "on"},
        {"a.elf", "b.elf"},
        {"--switch", "yes", "a.elf"},
        {"--motion", "a.elf"},
        {"--listen", "localhost:1", "a.elf"},
        {"--listen", "127.0.0.1:65536", "a.elf"},
        {"--answer-delay", "-1", "a.elf"},
        {"--log=", "a.elf"},
        {"--unpaced=1", "a.elf"},
        {"--ethernet=on", "a.elf"},
        {"--speed", "a.elf"},
        {"-", "a.elf"},
        {"a.elf", "--switch"},
        {"--auto-reset", "a.elf"},
        {"--auto-reset", "-5", "a.elf"},
        {"--ethernet", "--auto-reset", "1000", "a.elf"}, // a shield has no DTR to reset it
        {"--chip-ready-after", "300", "a.elf"},          // no chip without --ethernet
        {"--ethernet", "--chip-ready-after", "soon", "a.elf"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) {
            // Quoting each argument makes empty strings and spaces visible in the failure message,
            // for example "'--log=' 'a.elf' ".
            joined += "'" + a + "' ";
        }
        EXPECT_THROW(parseArgs(args), boardtools::UsageError) << joined;
    }
}

// A keyword must be lower case and is followed by on or off where it needs one. Surrounding
// spaces, tabs and a trailing CR are accepted. Extra words, a missing argument or a joined-up form
// all throw UsageError.
TEST(ParseCommand, ReadsTheSevenCommands) {
    using K = Command::Kind;
    const std::vector<std::pair<std::string, Command>> good = {
        {"switch on", {K::Switch, true}}, {"switch off", {K::Switch, false}},
        {"motion on", {K::Motion, true}}, {"  motion\toff  ", {K::Motion, false}},
        {"quit", {K::Quit, false}},       {"quit\r", {K::Quit, false}},
        {" reset ", {K::Reset, false}},   {"vanish", {K::Vanish, false}},
    };
    for (const auto& [line, command] : good) {
        EXPECT_EQ(parseCommand(line), command) << line;
    }
    for (const std::string bad : {"", "switch", "switch on now", "Switch on", "led on", "quit now",
                                  "motion 1", "switchon", "reset now", "vanish now"}) {
        EXPECT_THROW(parseCommand(bad), boardtools::UsageError) << bad;
    }
}

// feed keeps a partial line between calls and returns only the lines a LF completes, with a CR
// before the LF dropped.
TEST(LineSplitter, CutsLinesAcrossReadsAndBoundsThem) {
    using Line = LineSplitter::Line;
    LineSplitter s;
    EXPECT_EQ(s.feed("swi"), std::vector<Line>{});
    EXPECT_EQ(s.feed("tch on\nmotion off\r\nqu"),
              (std::vector<Line>{{"switch on", false}, {"motion off", false}}));
    // The pending "qu" plus kMaxLine 'x's goes past the bound, so nothing is returned yet.
    EXPECT_EQ(s.feed(std::string(LineSplitter::kMaxLine, 'x')), std::vector<Line>{});
    // When the LF of an over-long line arrives, it is reported as an empty line flagged true, not
    // as its text.
    EXPECT_EQ(s.feed("\n"), (std::vector<Line>{{"", true}}));
    // The line after an over-long one is whole again, and a last line without LF still counts.
    EXPECT_EQ(s.feed("quit"), std::vector<Line>{});
    // finish hands back an unterminated last line once; a second call then finds nothing left.
    EXPECT_EQ(s.finish(), (Line{"quit", false}));
    EXPECT_EQ(s.finish(), std::nullopt);
}

} // namespace
} // namespace boardemu
