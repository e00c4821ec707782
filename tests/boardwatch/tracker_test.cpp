// The board's state across runs: once per change, reminders on their timer, every motion.
#include "board_tracker.hpp"

#include <gtest/gtest.h>

namespace {

using namespace bw;
using namespace std::chrono_literals;
using K = Observation::Kind;

class BoardwatchTracker : public testing::Test {
protected:
    // A ten-minute repeat makes the reminder arithmetic checkable. In the unreachable test, the
    // 360 runs 10 s apart tell the first failure at 0:10, then reminders at 10:10, 20:10, 30:10,
    // 40:10 and 50:10, which is five. The one due at 60:10 falls after the last run at 60:00.
    BoardTracker tracker{"door", 10min};
    // The wall and steady clocks start together and move only through pass, so every time the
    // tracker sees is exact and no real time passes.
    Now now{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};

    // Both clocks must advance by the same amount, because the tracker is handed the wall and the
    // steady time together in one Now.
    void pass(std::chrono::milliseconds d) {
        now.wall += d;
        now.mono += d;
    }

    // One run: its observations, then its end; the names of the events it made, and any
    // reminders due meanwhile. Without `end`, a run whose last word is a normal end or a
    // failure exits with 0, and any other is stopped by the supervisor.
    std::string run(const std::vector<Observation>& obs, std::optional<RunEnd> end = {}) {
        // An example of the default end: {kRefused} ends with ConnectFailed, so it counts as
        // Exited with status 0, while {kUp, kOn, kStill} ends with NoMotion, so it counts as
        // Stopped.
        if (!end) {
            const bool last =
                !obs.empty() && (obs.back().kind == K::NormalEnd || obs.back().kind == K::Failure ||
                                 obs.back().kind == K::ConnectFailed);
            end = RunEnd{last ? RunEnd::How::Exited : RunEnd::How::Stopped, 0, {}};
        }
        std::string told;
        // The order of calls on the tracker is startRun, then a tick and an observe for each
        // observation, then endRun.
        tracker.startRun();
        const auto take = [&](const std::vector<Event>& events) {
            for (const Event& e : events) {
                told += std::string(eventName(e.kind)) + (e.reminder ? "(again)" : "") + " ";
            }
        };
        for (const Observation& o : obs) {
            // Calling tick before each observation puts any reminder that fell due since the last
            // observation ahead of that observation's own events.
            take(tracker.tick(now));
            take(tracker.observe(o, now));
        }
        // endRun can add the run's closing events too, as "lost" and "crashed" in the tests below.
        take(tracker.endRun(*end, now));
        return told;
    }
};

const Observation kUp{K::Connected, "127.0.0.1:8888"};
// The statusLine and reminder checks below match on this message's text.
const Observation kRefused{K::ConnectFailed,
                           "cannot connect to 127.0.0.1:8888: 10061 Connection refused"};
const Observation kOn{K::SwitchOn, {}};
const Observation kOff{K::SwitchOff, {}};
const Observation kMotion{K::Motion, {}};
const Observation kStill{K::NoMotion, {}};
const Observation kEnd{K::NormalEnd, {}};
const Observation kTimeout{K::Failure, "no answer to isSwitchOn within 1 s"};

TEST_F(BoardwatchTracker, ADisarmedBoardIsToldOnce) {
    // Only the first run tells anything. Repeats of the same disarmed board tell nothing, and the
    // later switch-on is told without "connected", since the link never went down between runs.
    EXPECT_EQ(run({kUp, kOff, kEnd}), "connected disarmed ");
    for (int i = 0; i < 5; ++i) {
        pass(10s);
        EXPECT_EQ(run({kUp, kOff, kEnd}), "");
        EXPECT_EQ(tracker.runOutcome(), RunOutcome::Disarmed);
    }
    EXPECT_EQ(run({kUp, kOn, kStill}), "armed ");
}

TEST_F(BoardwatchTracker, UnreachableOnceThenRemindersThenConnected) {
    EXPECT_EQ(run({kUp, kOff, kEnd}), "connected disarmed ");
    std::string told;
    // A minute of failed runs every 10 s, then reminders every 10 minutes for an hour.
    for (int i = 0; i < 6 * 60; ++i) {
        pass(10s);
        told += run({kRefused});
        EXPECT_EQ(tracker.runOutcome(), RunOutcome::Unreachable);
    }
    EXPECT_EQ(told, "unreachable unreachable(again) unreachable(again) unreachable(again) "
                    "unreachable(again) unreachable(again) ");
    EXPECT_EQ(tracker.state().link, BoardState::Link::Down);
    EXPECT_EQ(tracker.statusLine().rfind("cannot connect to 127.0.0.1:8888: 10061", 0), 0U);
    pass(5s);
    // Only "connected" is told, since the board is as disarmed as before the outage. The pending
    // reminder is dropped along with the fault.
    EXPECT_EQ(run({kUp, kOff, kEnd}), "connected ");
    EXPECT_FALSE(tracker.nextReminder().has_value());
    pass(1h);
    // An hour later, the same board tells nothing, so no reminder survived the reconnection.
    EXPECT_EQ(run({kUp, kOff, kEnd}), "");
}

TEST_F(BoardwatchTracker, ReminderSaysStillAndSince) {
    run({kRefused});
    pass(10min);
    const std::vector<Event> again = tracker.tick(now);
    ASSERT_EQ(again.size(), 1U);
    EXPECT_TRUE(again[0].reminder);
    EXPECT_EQ(again[0].kind, EventKind::Unreachable);
    // The reminder repeats the original message after "still " and adds when the fault began.
    EXPECT_EQ(again[0].message.rfind("still cannot connect to 127.0.0.1:8888: 10061 Connection "
                                     "refused (since ",
                                     0),
              0U);
    // A second tick at the same moment tells nothing, so the reminder that was told moved the next
    // one forward.
    EXPECT_TRUE(tracker.tick(now).empty());
}

TEST_F(BoardwatchTracker, NoRemindersWhenRepeatIsZero) {
    // A repeat of 0 turns reminders off: the first event is still told, but a day later there is
    // none and none is scheduled.
    BoardTracker quiet("door", 0ms);
    quiet.startRun();
    EXPECT_EQ(quiet.observe(kRefused, now).size(), 1U);
    pass(24h);
    EXPECT_TRUE(quiet.tick(now).empty());
    EXPECT_FALSE(quiet.nextReminder().has_value());
}

TEST_F(BoardwatchTracker, EveryMotionIsTold) {
    // Consecutive Motion observations tell "motion" once and consecutive NoMotion observations
    // tell "clear" once, so each change between the two is told. The first kStill after arming
    // tells nothing.
    EXPECT_EQ(run({kUp, kOn, kStill, kMotion, kMotion, kMotion, kStill, kStill, kMotion, kStill}),
              "connected armed motion clear motion clear ");
}

TEST_F(BoardwatchTracker, MotionAcrossALostConnectionClearsOnlyWhenItEnds) {
    // A run that ends in Failure reports "lost" with the run outcome Lost, while the motion seen
    // before it stays recorded.
    EXPECT_EQ(run({kUp, kOn, kMotion, kTimeout}), "connected armed motion lost ");
    EXPECT_EQ(tracker.runOutcome(), RunOutcome::Lost);
    // The motion is still recorded from the last run, so reconnecting with motion tells only
    // "connected". "clear" waits for an actual NoMotion.
    EXPECT_EQ(run({kUp, kOn, kMotion}), "connected ");
    EXPECT_EQ(run({kUp, kOn, kStill}), "clear ");
}

TEST_F(BoardwatchTracker, LostEveryRunIsOneFaultPerReconnection) {
    // The board accepts and then never answers: every run connects and loses it again.
    EXPECT_EQ(run({kUp, kTimeout}), "connected lost ");
    EXPECT_EQ(run({kUp, kTimeout}), "connected lost ");
}

TEST_F(BoardwatchTracker, CrashedOnceAcrossRunsAndDifferentFaultsAreChanges) {
    const RunEnd crash{RunEnd::How::Exited, 217, {}};
    // A nonzero exit status counts as a crash even though the run had connected and armed the
    // board.
    EXPECT_EQ(run({kUp, kOn}, crash), "connected armed crashed ");
    EXPECT_EQ(tracker.runOutcome(), RunOutcome::Crashed);
    // As with "lost", the same crash after a reconnection is told again.
    EXPECT_EQ(run({kUp, kOn}, crash), "connected crashed ");
    // A run that never started tells nothing, and the next two are told because each fault differs
    // from the one before.
    EXPECT_EQ(run({}, RunEnd{RunEnd::How::NotStarted, 0, "gone"}), "");
    EXPECT_EQ(run({kRefused}), "unreachable ");
    EXPECT_EQ(run({}, RunEnd{RunEnd::How::Signaled, 11, {}}), "crashed ");
    // The failure text comes from the signal number: 11 here is named SIGSEGV.
    EXPECT_EQ(tracker.state().lastFailure, "boardmon was ended by SIGSEGV");
}

TEST_F(BoardwatchTracker, MuteOncePerDifferentReason) {
    const Observation mute{K::Mute, "aplay ended with exit status 1"};
    EXPECT_EQ(run({kUp, kOn, mute}), "connected armed mute ");
    // The same mute reason is not told twice. A different reason is a change.
    EXPECT_EQ(run({kUp, kOn, mute}), "");
    EXPECT_EQ(run({kUp, kOn, Observation{K::Mute, "aplay ended by signal 9"}}), "mute ");
}

TEST_F(BoardwatchTracker, StatusLineShowsTheBoard) {
    run({kUp, kOn, kMotion, Observation{K::LedOn, {}}});
    const std::string s = tracker.statusLine();
    // The status line lists switch, motion and LED state, then the last event and its time.
    EXPECT_EQ(s.rfind("armed, motion, LED on; last: motion at ", 0), 0U) << s;
}

} // namespace
