/*
 * Tests how boardsim turns fault options into a plan. parseFault reads "WHEN:ACTION" or
 * "WHEN:ACTION=VALUE", where WHEN is a request number counted from 1 or the word accept, and
 * returns a Fault holding that point and an Action. FaultPlan gathers Faults through add, and
 * at(point) returns the actions for one point in the order they were added. The fault helper
 * builds the expected values for parseFault's results to be compared against.
 */
#include "common/errors.hpp"
#include "faults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardsim {
namespace {

using namespace boardtools;

using Kind = Action::Kind;

// Builds an expected Fault; count and gapMs default to 0 and text to empty, so actions that take
// no value compare with all three unset.
Fault fault(std::uint64_t when, Kind kind, std::string text = {}, std::uint64_t count = 0,
            std::uint64_t gapMs = 0) {
    return Fault{when, Action{kind, std::move(text), count, gapMs}};
}

struct GoodCase {
    std::string option;
    Fault expected;
};

// Each option string is paired with the Fault it must parse to. trickle=7 gives the same Split as
// split=1@7, a count of 1 with a 7 ms gap. The M and k suffixes multiply, so 256M is 256<<20 =
// 268435456 and 4k is 4096. raw decodes \r, \n and \x00 escapes. answer keeps any later ':' and
// '=' in its text. The WHEN 007 reads as 7.
TEST(ParseFault, ReadsEveryAction) {
    const std::vector<GoodCase> cases = {
        {"1:delay=250", fault(1, Kind::Delay, {}, 250)},
        {"accept:delay=0", fault(kAtAccept, Kind::Delay, {}, 0)},
        {"2:answer=1t", fault(2, Kind::Answer, "1t")},
        {"2:answer=", fault(2, Kind::Answer, "")},
        {"3:answer=a:b=c", fault(3, Kind::Answer, "a:b=c")},
        {"3:badsum", fault(3, Kind::BadSum)},
        {"4:lf", fault(4, Kind::Lf)},
        {"4:cr", fault(4, Kind::Cr)},
        {"5:split=3@20", fault(5, Kind::Split, {}, 3, 20)},
        {"5:trickle=7", fault(5, Kind::Split, {}, 1, 7)},
        {"6:extra=c052T", fault(6, Kind::Extra, "c052T")},
        {"7:raw=1045\\r\\n", fault(7, Kind::Raw, "1045\r\n")},
        {"accept:raw=\\x00hi", fault(kAtAccept, Kind::Raw, std::string("\0hi", 3))},
        {"8:flood=256M", fault(8, Kind::Flood, {}, 256ULL << 20)},
        {"accept:flood=10", fault(kAtAccept, Kind::Flood, {}, 10)},
        {"9:bigline=5000", fault(9, Kind::BigLine, {}, 5000)},
        {"9:bigline=4k", fault(9, Kind::BigLine, {}, 4096)},
        {"10:silent", fault(10, Kind::Silent)},
        {"11:close", fault(11, Kind::Close)},
        {"accept:reset", fault(kAtAccept, Kind::Reset)},
        {"007:close", fault(7, Kind::Close)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseFault(c.option), c.expected) << c.option;
    }
}

// Rejects a missing or non-positive WHEN, unknown or capitalised actions, values that are missing,
// malformed or out of range (a delay above 3600000), values given to actions that take none, and
// at accept any action that needs a request: answer, badsum, extra, bigline, trickle and silent.
TEST(ParseFault, RejectsBadWhenOrAction) {
    const std::vector<std::string> bad = {
        "close",              // no WHEN
        "0:close",            // requests count from 1
        "-1:close",           //
        "first:close",        //
        ":close",             //
        "1:",                 // no action
        "1:explode",          //
        "1:Close",            // names are lower case
        "1:delay",            // needs a value
        "1:delay=",           //
        "1:delay=fast",       //
        "1:delay=3600001",    //
        "1:badsum=1",         // takes no value
        "1:close=now",        //
        "1:split=3",          // needs K@MS
        "1:split=0@5",        // empty segments
        "1:split=a@5",        //
        "1:split=3@",         //
        "1:trickle",          //
        "1:flood=12X",        //
        "1:flood=",           //
        "1:bigline=-5",       //
        "1:raw=\\q",          // bad escape
        "accept:answer=1T",   // nothing to answer at accept
        "accept:badsum",      //
        "accept:extra=x",     //
        "accept:bigline=100", //
        "accept:trickle=5",   //
        "accept:silent",      //
    };
    for (const auto& option : bad) {
        EXPECT_THROW(parseFault(option), UsageError) << option;
    }
}

// Faults for points 2, 1 and accept are added interleaved, and at(2) must still return its three
// actions in the order they were added. A point with no faults gives an empty vector.
TEST(FaultPlan, GivesTheActionsOfOnePointInTheOrderGiven) {
    FaultPlan plan;
    EXPECT_TRUE(plan.empty());
    plan.add(parseFault("2:delay=10"));
    plan.add(parseFault("1:silent"));
    plan.add(parseFault("2:answer=1t"));
    plan.add(parseFault("accept:raw=hi"));
    plan.add(parseFault("2:badsum"));
    EXPECT_FALSE(plan.empty());

    const std::vector<Action> two = plan.at(2);
    ASSERT_EQ(two.size(), 3U);
    EXPECT_EQ(two[0].kind, Kind::Delay);
    EXPECT_EQ(two[1].kind, Kind::Answer);
    EXPECT_EQ(two[2].kind, Kind::BadSum);
    ASSERT_EQ(plan.at(kAtAccept).size(), 1U);
    EXPECT_EQ(plan.at(kAtAccept)[0].text, "hi");
    EXPECT_EQ(plan.at(1).size(), 1U);
    EXPECT_TRUE(plan.at(3).empty());
}

} // namespace
} // namespace boardsim
