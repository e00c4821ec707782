// The alarm's once-a-minute throttle, on the scripted system's clock, which the test sets.
#include "capture.hpp"
#include "device/sound.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>

namespace {

using testing_support::ConsoleCapture;
using testing_support::lines;

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMs = 1.0 / 86400000.0;
// 2026-12-11 14:00:00.000 as a date-time.
constexpr double kStart = 46367.0 + 14.0 / 24.0;

// The scripted system's clock in whole milliseconds, as the system reports them: a reading
// within a millisecond is cut to the millisecond it falls in. The 0.01 takes up the noise of
// the day-fraction form.
std::int64_t clockMsAt(double dateTime) {
    return static_cast<std::int64_t>(std::floor((dateTime - 25569.0) * plat::kMsPerDay + 0.01));
}

class Alarm : public testing::Test {
protected:
    void SetUp() override {
        initialized = false;
        nextTime = 0.0;
    }

    // One call at `at` (after any queued readings); returns what it printed.
    std::string callAt(double at) {
        for (const double t : queued_) {
            sysfake::state().clockReads.push_back(clockMsAt(t));
        }
        queued_.clear();
        sysfake::state().clockMs = clockMsAt(at);
        playSound();
        return out_.take();
    }

    std::deque<double> queued_;
    ConsoleCapture out_;
    const std::vector<std::string>& played_ = sysfake::state().played;
};

const std::string kQuiet = lines({"@playSound"});
const std::string kPlays = lines({"@playSound", "  ok to play the sound"});

TEST_F(Alarm, FirstCallArmsSecondPlaysThenOncePerMinute) {
    EXPECT_EQ(callAt(kStart), lines({"@playSound", "  initializing"}));
    EXPECT_TRUE(played_.empty());

    EXPECT_EQ(callAt(kStart + kSecond), kPlays);
    EXPECT_EQ(played_, std::vector<std::string>{"c:/tmp/klaxon-short.wav"});
    const double sound = kStart + kSecond;
    EXPECT_NEAR(nextTime, sound + 60 * kSecond, kMs / 10);

    EXPECT_EQ(callAt(sound + 30 * kSecond), kQuiet);
    EXPECT_EQ(callAt(sound + 59 * kSecond), kQuiet);
    EXPECT_EQ(played_.size(), 1U);
    EXPECT_EQ(callAt(sound + 61 * kSecond), kPlays);
    EXPECT_EQ(played_.size(), 2U);
}

TEST_F(Alarm, FirstCallPlaysWhenTheClockMovesBetweenItsReadings) {
    queued_ = {kStart, kStart + kMs};
    EXPECT_EQ(callAt(kStart + kMs),
              lines({"@playSound", "  initializing", "  ok to play the sound"}));
    EXPECT_EQ(played_.size(), 1U);
}

TEST_F(Alarm, ReadingsWithinAMillisecondOfNextTimeCountAsEqual) {
    callAt(kStart);
    callAt(kStart + kSecond);
    const double due = nextTime;
    ASSERT_EQ(played_.size(), 1U);
    EXPECT_EQ(callAt(due - kMs), kQuiet);
    EXPECT_EQ(callAt(due), kQuiet);
    EXPECT_EQ(callAt(due + kMs / 2), kQuiet);
    EXPECT_EQ(played_.size(), 1U);
    // One whole millisecond past is late enough.
    EXPECT_EQ(callAt(due + kMs), kPlays);
    EXPECT_EQ(played_.size(), 2U);
}

TEST_F(Alarm, ClockSetBackWaitsSetForwardPlays) {
    callAt(kStart);
    callAt(kStart + kSecond);
    const double due = nextTime;
    // An hour back: quiet until the clock passes the old due time again.
    EXPECT_EQ(callAt(due - 3600 * kSecond), kQuiet);
    EXPECT_EQ(callAt(due - 120 * kSecond), kQuiet);
    EXPECT_EQ(nextTime, due);
    // A day forward: due at once.
    EXPECT_EQ(callAt(due + 1.0), kPlays);
    EXPECT_NEAR(nextTime, due + 1.0 + 60 * kSecond, kMs / 10);
}

TEST_F(Alarm, SoundThatCannotPlayStillHoldsTheNextOneBack) {
    // A file that is not there: nothing printed on the trace, nothing raised.
    sysfake::state().alarmTrouble = "c:/tmp/klaxon-short.wav: no such file";
    plat::forgetAlarmTrouble();
    callAt(kStart);
    EXPECT_EQ(callAt(kStart + kSecond), kPlays);
    EXPECT_NEAR(nextTime, kStart + 61 * kSecond, kMs / 10);
    EXPECT_EQ(callAt(kStart + 40 * kSecond), kQuiet);
    // Said once, on standard error only.
    EXPECT_EQ(sysfake::state().stderrData,
              "boardmon: the alarm cannot sound: c:/tmp/klaxon-short.wav: no such file (said once "
              "per run)\n");
    plat::forgetAlarmTrouble();
}

TEST(Clock, DateTimeFromMilliseconds) {
    EXPECT_EQ(plat::dateTimeFromUnixMs(0), 25569.0);
    EXPECT_EQ(plat::dateTimeFromUnixMs(86400000LL * 20798 + 43200000), 46367.5);
    EXPECT_EQ(plat::dateTimeFromUnixMs(-43200000), 25568.5);
}

} // namespace
