// The board's state across runs of boardmon, and the events that its changes make: each is told
// once per change, faults that last are repeated on a timer, every motion is told.
#pragma once

#include "event.hpp"
#include "trace_reader.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bw {

// How a run of boardmon ended, as its supervisor saw it.
struct RunEnd {
    enum class How { Exited, Signaled, NotStarted, Stopped };
    How how = How::Exited;
    int status = 0;  // Exited: the exit status; Signaled: the signal
    std::string why; // NotStarted: the reason
};

// How a run ended for the board: what `boardwatch --once` exits with.
enum class RunOutcome { Disarmed, Unreachable, Lost, Crashed, Stopped };

struct Now {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point mono;
    static Now current() {
        return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    }
};

class BoardTracker {
public:
    // repeat: time between reminders of a lasting fault; zero for none.
    BoardTracker(std::string board, std::chrono::milliseconds repeat);

    void startRun();
    std::vector<Event> observe(const Observation& what, const Now& now);
    // The run is over; its outcome is then runOutcome().
    std::vector<Event> endRun(const RunEnd& end, const Now& now);
    // Reminders that are due.
    std::vector<Event> tick(const Now& now);
    std::optional<std::chrono::steady_clock::time_point> nextReminder() const;

    const BoardState& state() const { return state_; }
    RunOutcome runOutcome() const { return outcome_; }
    // One line for the service manager: "armed, no motion, LED off; last: motion at 05:02:16".
    std::string statusLine() const;

private:
    void add(std::vector<Event>& out, EventKind kind, std::string message, const Now& now);
    void fault(std::vector<Event>& out, EventKind kind, std::string message, const Now& now);

    std::string board_;
    std::chrono::milliseconds repeat_;
    BoardState state_;
    std::optional<EventKind> fault_; // the fault that lasts
    std::chrono::steady_clock::time_point nextReminder_{};
    std::string faultSince_;
    std::string lastMute_;
    // This run.
    bool connected_ = false;
    bool normalEnd_ = false;
    std::optional<EventKind> runFault_;
    std::string report_;
    std::string cut_;
    RunOutcome outcome_ = RunOutcome::Stopped;
};

// "SIGSEGV" for 11, "signal 99" for what has no name.
std::string signalName(int signal);

} // namespace bw
