/*
 * Checks how boardsim's command line becomes an Options value. parseArgs fills defaults for
 * anything not given, and a repeated --listen takes its last value. A malformed command line
 * throws UsageError, while a cycles file that cannot be read throws RuntimeFailure. Most cases are
 * tables: argument lists paired with a check on the result, or lists that must all throw.
 * parseEndpoint's printed form and usageText's mention of each option are checked separately.
 */
#include "common/errors.hpp"
#include "options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace boardsim {
namespace {

using namespace boardtools;

using Args = std::vector<std::string>;

// Each Cycle converts to its own letter, so a cycle list can be compared as a short string such as
// "oMMo.".
std::string letters(const std::vector<Cycle>& cycles) {
    std::string s;
    for (const Cycle c : cycles) {
        s += static_cast<char>(c);
    }
    return s;
}

TEST(ParseArgs, DefaultsServeTheUsualBoard) {
    const Options o = parseArgs({});
    EXPECT_EQ(o.mode, Options::Mode::Serve);
    EXPECT_EQ(o.listen.text(), "127.0.0.1:8888");
    EXPECT_EQ(letters(o.cycles), "oMMo.");
    EXPECT_TRUE(o.faults.empty());
    EXPECT_EQ(o.answerDelayMs, 0U);
    EXPECT_EQ(o.logPath, "-");
    EXPECT_FALSE(o.once);
}

// A check per argument list lets each case assert only the fields its options set.
struct GoodCase {
    Args args;
    std::function<void(const Options&)> check;
};

TEST(ParseArgs, AcceptsEveryOptionInBothSpellings) {
    const std::vector<GoodCase> cases = {
        {{"--listen", "127.0.0.1:0"},
         [](const Options& o) {
             // The last Endpoint field is false for IPv4 and true for the bracketed IPv6 form
             // below, whose host is stored without the brackets.
             EXPECT_EQ(o.listen, (Endpoint{"127.0.0.1", 0, false}));
         }},
        {{"--listen=0.0.0.0:9000"},
         [](const Options& o) {
             EXPECT_EQ(o.listen, (Endpoint{"0.0.0.0", 9000, false}));
         }},
        {{"--listen", "[::1]:0"},
         [](const Options& o) {
             EXPECT_EQ(o.listen, (Endpoint{"::1", 0, true}));
         }},
        {{"--cycles", "o M ."}, [](const Options& o) { EXPECT_EQ(letters(o.cycles), "oM."); }},
        {{"--cycles="}, [](const Options& o) { EXPECT_EQ(letters(o.cycles), ""); }},
        {{"--fault", "1:close", "--fault=2:answer=1t", "--fault", "2:lf"},
         [](const Options& o) {
             // Faults are grouped by request number, and the two for request 2 keep their
             // command-line order whether written with a space or with '='.
             EXPECT_EQ(o.faults.at(1).size(), 1U);
             ASSERT_EQ(o.faults.at(2).size(), 2U);
             // The answer= text is kept exactly as written after the '='.
             EXPECT_EQ(o.faults.at(2)[0].text, "1t");
             EXPECT_EQ(o.faults.at(2)[1].kind, Action::Kind::Lf);
         }},
        {{"--answer-delay", "50"}, [](const Options& o) { EXPECT_EQ(o.answerDelayMs, 50U); }},
        {{"--log", "/tmp/x.log", "--once"},
         [](const Options& o) {
             // --once takes no value; it is simply set.
             EXPECT_EQ(o.logPath, "/tmp/x.log");
             EXPECT_TRUE(o.once);
         }},
        {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.1:2"},
         [](const Options& o) { EXPECT_EQ(o.listen.port, 2); }},
        {{"--write-alarm", "/tmp/a/alarm.wav"},
         [](const Options& o) {
             // --write-alarm switches the mode away from serving and keeps its path argument.
             EXPECT_EQ(o.mode, Options::Mode::WriteAlarm);
             EXPECT_EQ(o.alarmPath, "/tmp/a/alarm.wav");
         }},
        {{"--once", "--help", "--bogus"},
         [](const Options& o) { EXPECT_EQ(o.mode, Options::Mode::Help); }},
    };
    // The last table entry shows --help wins even over an unknown option that would otherwise
    // throw; SCOPED_TRACE prints each argument list so a failing check names its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        c.check(parseArgs(c.args));
    }
}

TEST(ParseArgs, RejectsBadCommandLines) {
    // Each entry must throw UsageError. Rejected forms include a port above 65535, a host name
    // instead of a numeric address, IPv6 without brackets, a bracketed IPv4 address, a value given
    // to --once, and --write-alarm mixed with serving options.
    const std::vector<Args> bad = {
        {"--bogus"},
        {"-x"},
        {"stray"},
        {"--listen"},
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", "127.0.0.1:http"},
        {"--listen", "localhost:80"},
        {"--listen", ":80"},
        {"--listen", "::1:80"},
        {"--listen", "[::1]80"},
        {"--listen", "[::1"},
        {"--listen", "[1.2.3.4]:80"},
        {"--cycles", "oMx"},
        {"--fault", "0:close"},
        {"--fault", "1:explode"},
        {"--fault"},
        {"--log", ""},
        {"--answer-delay"},
        {"--answer-delay", "-5"},
        {"--answer-delay", "0.5"},
        {"--once=yes"},
        {"--write-alarm"},
        {"--write-alarm", "/tmp/a.wav", "--once"},
        {"--listen", "127.0.0.1:0", "--write-alarm", "/tmp/a.wav"},
    };
    for (const auto& args : bad) {
        // The streamed arguments identify which command line failed to throw.
        EXPECT_THROW(parseArgs(args), UsageError) << ::testing::PrintToString(args);
    }
}

TEST(ParseArgs, ReadsCyclesFromAFile) {
    // mkstemp fills in the XXXXXX and creates the file; it is closed at once so ofstream can
    // reopen it by name.
    char name[] = "/tmp/boardsim_opts_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // '#' starts a comment that runs to the end of the line, and any whitespace, including
    // newlines, separates letters, so the file yields "..oM".
    std::ofstream(name) << "# a quiet start\n. . o\nM # motion\n";
    // An '@' prefix makes --cycles read the named file instead of taking letters.
    const Options o = parseArgs({"--cycles", std::string("@") + name});
    // The file is removed before the check so a failing expectation leaves nothing behind.
    std::remove(name);
    EXPECT_EQ(letters(o.cycles), "..oM");
}

TEST(ParseArgs, UnreadableCyclesFileIsARuntimeFailure) {
    // A file that cannot be read is a runtime failure, not a usage error, although a bad letter is
    // a usage error.
    EXPECT_THROW(parseArgs({"--cycles", "@/nonexistent/boardsim.cycles"}), RuntimeFailure);
}

TEST(Endpoint, PrintsIpv6InBrackets) {
    // text() puts IPv6 hosts back inside brackets, so the printed form parses again; IPv4 is
    // printed bare.
    EXPECT_EQ(parseEndpoint("[::1]:8888").text(), "[::1]:8888");
    EXPECT_EQ(parseEndpoint("[::]:0").text(), "[::]:0");
    EXPECT_EQ(parseEndpoint("10.0.0.7:65535").text(), "10.0.0.7:65535");
}

TEST(Usage, NamesEveryOption) {
    const std::string text = usageText();
    for (const char* option :
         {"--listen", "--cycles", "--fault", "--log", "--once", "--write-alarm", "--help"}) {
        // This only checks that each name appears somewhere in the usage text.
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

} // namespace
} // namespace boardsim
