// The real boardmon's command line: --help and --version answer on standard output and end the
// run; any other argument is refused on standard error with status 2 before the first prompt,
// before any connection, and without reading the answers.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace e2e;

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string outStart; // standard output begins with this ("" means it is empty)
    std::string errStart; // standard error begins with this ("" means it is empty)
};

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersBeforeAnythingElse) {
    const Case& c = GetParam();
    // A board that would answer, and the answers that lead to it: none of it may be used.
    Board board({"--cycles", ".", "--once"});
    Arrangement how;
    how.input = board.answers();
    std::vector<std::string> argv = monitorCommand();
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = runArranged(argv, how);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    EXPECT_EQ(r.out.empty(), c.outStart.empty()) << r.out;
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(r.err.empty(), c.errStart.empty()) << r.err;
    // No connection was tried, let alone made.
    EXPECT_EQ(r.out.find("HR_"), std::string::npos);
    EXPECT_EQ(board.log(), "");
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::string kUsage = "Usage: boardmon\n       boardmon --help | --version\n";

INSTANTIATE_TEST_SUITE_P(
    Args, CommandLine,
    testing::Values(
        Case{"help", {"--help"}, 0, kUsage, ""},
        Case{"version", {"--version"}, 0, "boardmon " BOARDMON_VERSION "\n", ""},
        Case{"address_and_port",
             {"192.168.1.50", "8888"},
             2,
             "",
             "boardmon: unknown argument '192.168.1.50'\n\n" + kUsage},
        Case{"short_help", {"-h"}, 2, "", "boardmon: unknown argument '-h'\n\n" + kUsage},
        Case{"empty", {""}, 2, "", "boardmon: unknown argument ''\n\n" + kUsage}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
