// The command line: no arguments runs the monitor exactly as before; --help and --version
// answer on standard output; anything else is refused on standard error with status 2.
#include "app/command_line.hpp"
#include "sys_fake.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    CommandLine want;
};

class ReadCommandLine : public testing::TestWithParam<Case> {};

TEST_P(ReadCommandLine, Decides) {
    EXPECT_EQ(readCommandLine(GetParam().args), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Args, ReadCommandLine,
    testing::Values(Case{"none", {}, CommandLine::Run}, Case{"help", {"--help"}, CommandLine::Help},
                    Case{"version", {"--version"}, CommandLine::Version},
                    // What a user might try instead: each is refused, never taken as an answer.
                    Case{"address_and_port", {"192.168.1.50", "8888"}, CommandLine::Misuse},
                    Case{"short_help", {"-h"}, CommandLine::Misuse},
                    Case{"upper_case", {"--HELP"}, CommandLine::Misuse},
                    Case{"empty_argument", {""}, CommandLine::Misuse},
                    Case{"help_and_more", {"--help", "x"}, CommandLine::Misuse},
                    Case{"version_and_help", {"--version", "--help"}, CommandLine::Misuse}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What answerCommandLine writes where, with both standard streams captured.
class AnswerCommandLine : public testing::Test {
protected:
    void SetUp() override { sysfake::reset(); }
    void TearDown() override { sysfake::reset(); }

    int answer(std::vector<const char*> argv) {
        argv.insert(argv.begin(), "boardmon");
        return answerCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    const std::string& out_ = sysfake::state().stdoutData;
    const std::string& err_ = sysfake::state().stderrData;
};

TEST_F(AnswerCommandLine, NoArgumentsWritesNothingAndRuns) {
    EXPECT_EQ(answer({}), -1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
}

TEST_F(AnswerCommandLine, HelpGoesToStandardOutput) {
    EXPECT_EQ(answer({"--help"}), 0);
    EXPECT_EQ(out_, usageText());
    EXPECT_EQ(err_, "");
    // The questions exactly as the monitor asks them, the statuses and the alarm file.
    for (const char* part :
         {"Enter Arduino IP Address: [127.0.0.1]:", "Enter the Arduino's TCP port[8888]:",
          "boardmon < board.answers", "\n  0 ", "\n  217 ", "\n  2 ", "/tmp/klaxon-short.wav"}) {
        EXPECT_NE(out_.find(part), std::string::npos) << part;
    }
}

TEST_F(AnswerCommandLine, VersionGoesToStandardOutput) {
    EXPECT_EQ(answer({"--version"}), 0);
    EXPECT_TRUE(std::regex_match(out_, std::regex("boardmon [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out_;
    EXPECT_EQ(err_, "");
}

TEST_F(AnswerCommandLine, StrayArgumentIsNamedOnStandardErrorWithTheUsage) {
    EXPECT_EQ(answer({"192.168.1.50", "8888"}), 2);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "boardmon: unknown argument '192.168.1.50'\n\n" + usageText());
}

TEST_F(AnswerCommandLine, ExtraArgumentAfterHelpIsTheOneNamed) {
    EXPECT_EQ(answer({"--help", "--version"}), 2);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_.substr(0, err_.find('\n')), "boardmon: unknown argument '--version'");
}

TEST_F(AnswerCommandLine, ControlBytesInTheArgumentAreShownHarmless) {
    EXPECT_EQ(answer({"\x1b[2J\r"}), 2);
    EXPECT_EQ(err_.substr(0, err_.find('\n')), "boardmon: unknown argument '^[[2J^M'");
}

} // namespace
