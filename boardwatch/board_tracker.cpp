/*
 * Turns what one board's boardmon runs report into events, and keeps the board's state across
 * those runs. startRun clears the fields that belong to one run; observe then folds each
 * Observation into state_ and returns events only when a reading changes; endRun sorts the run's
 * ending into outcome_ and may raise a crash. A lasting fault in fault_ survives runs until a new
 * connection clears it, and tick, timed by nextReminder, repeats it on the repeat_ interval.
 */
#include "board_tracker.hpp"

#include "text.hpp"

#include <cstring>
#include <signal.h>

namespace bw {

using Kind = Observation::Kind;

std::string signalName(int signal) {
    // sigabbrev_np returns the name without its "SIG" prefix, or null for a number it does not
    // know.
    if (const char* abbrev = sigabbrev_np(signal)) {
        return std::string("SIG") + abbrev;
    }
    return "signal " + std::to_string(signal);
}

BoardTracker::BoardTracker(std::string board, std::chrono::milliseconds repeat)
    : board_(std::move(board)), repeat_(repeat) {}

// lastEvent keeps only the latest event, in whole seconds. The false flag marks a first telling,
// while tick's reminders pass true.
void BoardTracker::add(std::vector<Event>& out, EventKind kind, std::string message,
                       const Now& now) {
    const long long secs =
        std::chrono::duration_cast<std::chrono::seconds>(now.wall.time_since_epoch()).count();
    state_.lastEvent = std::string(eventName(kind)) + " at " + clockTime(secs);
    out.push_back(Event{kind, board_, std::move(message), now.wall, false});
}

// The run's fault, the Down link and the failure text are updated on every call, but an event is
// made only when the kind differs from the lasting one. Unreachable twice tells once, while
// Unreachable then Lost tells twice and restarts the reminder timer.
void BoardTracker::fault(std::vector<Event>& out, EventKind kind, std::string message,
                         const Now& now) {
    runFault_ = kind;
    state_.link = BoardState::Link::Down;
    state_.lastFailure = message;
    if (fault_ == kind) {
        return; // the same trouble as before: told already, and repeated on its timer
    }
    fault_ = kind;
    nextReminder_ = now.mono + repeat_;
    const long long secs =
        std::chrono::duration_cast<std::chrono::seconds>(now.wall.time_since_epoch()).count();
    faultSince_ = clockTime(secs);
    add(out, kind, std::move(message), now);
}

// fault_, state_ and lastMute_ are left alone, so readings and a lasting fault carry into the next
// run.
void BoardTracker::startRun() {
    connected_ = false;
    normalEnd_ = false;
    runFault_.reset();
    report_.clear();
    cut_.clear();
}

std::vector<Event> BoardTracker::observe(const Observation& what, const Now& now) {
    std::vector<Event> out;
    switch (what.kind) {
    case Kind::Connected:
        connected_ = true;
        // A Connected while the link is already up makes no event and keeps fault_.
        if (state_.link != BoardState::Link::Up) {
            state_.link = BoardState::Link::Up;
            fault_.reset();
            add(out, EventKind::Connected, "connected to " + what.detail, now);
        }
        break;
    case Kind::ConnectFailed:
        fault(out, EventKind::Unreachable, what.detail, now);
        break;
    case Kind::SwitchOn:
        if (state_.armed != Reading::On) {
            state_.armed = Reading::On;
            add(out, EventKind::Armed, "the switch is on: the board is armed", now);
        }
        break;
    case Kind::SwitchOff:
        // Motion is not asked while the switch is off: what was last read no longer holds.
        state_.motion = Reading::Unknown;
        if (state_.armed != Reading::Off) {
            state_.armed = Reading::Off;
            add(out, EventKind::Disarmed, "the switch is off: the board is disarmed", now);
        }
        break;
    case Kind::Motion:
        // Motion is told again only after NoMotion or SwitchOff has moved the reading off On.
        if (state_.motion != Reading::On) {
            state_.motion = Reading::On;
            add(out, EventKind::Motion, "the board reports motion", now);
        }
        break;
    case Kind::NoMotion:
        // Clear is told only after an On reading. From Unknown or Off the reading becomes Off
        // without an event.
        if (state_.motion == Reading::On) {
            add(out, EventKind::Clear, "the board reports no more motion", now);
        }
        state_.motion = Reading::Off;
        break;
    case Kind::LedOn:
    case Kind::LedOff:
        // LED changes update the status line but make no event.
        state_.led = what.kind == Kind::LedOn ? Reading::On : Reading::Off;
        break;
    case Kind::Alarm:
        add(out, EventKind::Alarm, "the alarm sound was started", now);
        break;
    case Kind::Failure:
        fault(out, EventKind::Lost, "the connection was lost: " + what.detail, now);
        break;
    case Kind::NormalEnd:
        normalEnd_ = true;
        break;
    case Kind::RuntimeError:
        report_ = what.detail;
        break;
    case Kind::CutLine:
        cut_ = what.detail;
        break;
    case Kind::Mute:
        // lastMute_ is never reset, so the same reason repeated, even in a later run, makes no new
        // event.
        if (what.detail != lastMute_) {
            lastMute_ = what.detail;
            add(out, EventKind::Mute, "the alarm cannot sound: " + what.detail, now);
        }
        break;
    }
    return out;
}

std::vector<Event> BoardTracker::endRun(const RunEnd& end, const Now& now) {
    std::vector<Event> out;
    std::string crash;
    switch (end.how) {
    // A stop by the supervisor makes no event and leaves any lasting fault in place.
    case RunEnd::How::Stopped:
        outcome_ = RunOutcome::Stopped;
        return out;
    case RunEnd::How::NotStarted:
        crash = "boardmon could not be started: " + end.why;
        break;
    case RunEnd::How::Signaled:
        crash = "boardmon was ended by " + signalName(end.status);
        break;
    case RunEnd::How::Exited:
        if (end.status != 0) {
            // For example, status 2 with a report of "x" gives "boardmon ended with exit status 2:
            // x".
            crash = "boardmon ended with exit status " + std::to_string(end.status);
            if (!report_.empty()) {
                crash += ": " + report_;
            }
        } else if (runFault_) {
            outcome_ = *runFault_ == EventKind::Lost ? RunOutcome::Lost : RunOutcome::Unreachable;
            return out;
        } else if (normalEnd_) {
            outcome_ = RunOutcome::Disarmed;
            return out;
        } else {
            crash = cut_.empty()
                        ? "boardmon ended without a last word in its trace"
                        : "boardmon's trace ended in the middle of a line: \"" + cut_ + "\"";
        }
        break;
    }
    outcome_ = RunOutcome::Crashed;
    // Going through fault means two crashes in a row tell only the first, although lastFailure
    // takes the newer text.
    fault(out, EventKind::Crashed, crash, now);
    return out;
}

std::vector<Event> BoardTracker::tick(const Now& now) {
    std::vector<Event> out;
    if (!fault_ || repeat_.count() <= 0 || now.mono < nextReminder_) {
        return out;
    }
    // Missed reminders collapse into one. With a 60 s repeat, one due at 100 s and now at 250 s, a
    // single event is made and the next is due at 280 s.
    while (nextReminder_ <= now.mono) {
        nextReminder_ += repeat_;
    }
    out.push_back(Event{*fault_, board_,
                        "still " + state_.lastFailure + " (since " + faultSince_ + ")", now.wall,
                        true});
    return out;
}

std::optional<std::chrono::steady_clock::time_point> BoardTracker::nextReminder() const {
    // The same conditions as tick's early return, so a caller can sleep until this time and then
    // call tick.
    if (!fault_ || repeat_.count() <= 0) {
        return std::nullopt;
    }
    return nextReminder_;
}

std::string BoardTracker::statusLine() const {
    const auto reading = [](Reading r, const char* on, const char* off, const char* unknown) {
        return r == Reading::On ? on : r == Reading::Off ? off : unknown;
    };
    std::string s;
    // While the link is down, the failure text stands in for all three readings.
    if (state_.link == BoardState::Link::Down) {
        s = state_.lastFailure;
    } else {
        s = std::string(reading(state_.armed, "armed", "disarmed", "switch not read yet")) + ", " +
            reading(state_.motion, "motion", "no motion", "motion not read") + ", " +
            reading(state_.led, "LED on", "LED off", "LED unknown");
    }
    if (!state_.lastEvent.empty()) {
        s += "; last: " + state_.lastEvent;
    }
    return s;
}

} // namespace bw
