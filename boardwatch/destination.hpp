// Where events go: the event lines on standard output, the notify command, MQTT. Each
// destination takes what it is given at once and delivers it in its own time, so that nothing
// that reads boardmon's output ever waits on a person's mail server or a broker.
#pragma once

#include "event.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace bw {

// boardwatch's own lines (events, warnings about destinations, notes) on standard output.
// Thread-safe; never blocks the caller: a line that cannot be written in time is counted and
// the count said later.
class Log {
public:
    virtual ~Log() = default;
    // priority is a syslog level: 3 error, 4 warning, 5 notice, 6 info, 7 debug. The text is one
    // line without its line end; it must hold no bytes that came unescaped from a board.
    virtual void line(int priority, std::string_view text) = 0;
};

class Destination {
public:
    virtual ~Destination() = default;

    // Short name for --test-notify's report and for warnings: "event lines", "notify command",
    // "mqtt".
    virtual std::string_view name() const = 0;

    // Takes one event and the board's state after it. Must return at once: delivery happens
    // elsewhere, in order; what cannot be kept is counted and said, never silently lost.
    virtual void deliver(const Event& event, const BoardState& state) = 0;

    // The board's state changed without an event of its own (the LED). Must return at once.
    virtual void stateChanged(const BoardState& /*state*/) {}

    // Takes no more events and delivers what it still holds, giving up at `deadline`. Returns
    // when done; afterwards nothing of it runs (no thread, no child process).
    virtual void finish(std::chrono::steady_clock::time_point deadline) = 0;

    // boardwatch --test-notify: delivers `event` now, waiting at most until `deadline`, and
    // returns one line that says what happened ("ran /usr/local/bin/x: exit status 0").
    // A line that starts with kTestFailed says that the event was not delivered.
    virtual std::string test(const Event& event, std::chrono::steady_clock::time_point deadline) = 0;
};

// How test()'s line starts when the event was not delivered: --test-notify then exits with 1.
inline constexpr std::string_view kTestFailed = "failed: ";

} // namespace bw
