// One monitor connection as the board sees it: the firmware's board logic takes the bytes in
// (line assembly, the half-line drop, the LED safety timer) and frames its answers, and the fault
// plan bends them on the way out. The socket itself sits behind Link and the clock behind a
// function, so the whole exchange can be driven without a network or real time.
#pragma once

#include "board.hpp"
#include "common/event_log.hpp"
#include "faults.hpp"
#include "scenario.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

enum class IoStatus {
    Ok,
    PeerGone, // the monitor closed or reset the connection
    Stopped,  // boardsim was asked to stop
};

class Link {
public:
    virtual ~Link() = default;
    // Sends all of the bytes in one write (as far as the system allows).
    virtual IoStatus send(std::string_view bytes) = 0;
    virtual IoStatus pause(std::uint64_t ms) = 0;
    virtual void closeOrderly() = 0;
    // Closes so that the peer sees a reset.
    virtual void abort() = 0;
    // Why the last send failed, for the log.
    virtual std::string lastError() const = 0;
};

// The board's millisecond counter.
using Clock = std::function<board::Millis()>;
// A steady clock's milliseconds, wrapping as the board's counter does.
board::Millis steadyMillis();

class Session {
public:
    // answerDelayMs: pause before each request line's actions and answer.
    Session(std::vector<Cycle> cycles, const FaultPlan& plan, boardtools::EventLog& log, Link& link,
            std::uint64_t answerDelayMs = 0, Clock clock = steadyMillis)
        : scenario_(std::move(cycles)), board_(scenario_), plan_(plan), log_(log), link_(link),
          answerDelayMs_(answerDelayMs), clock_(std::move(clock)) {}
    // The board logic holds on to the scenario.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the accept faults. False once the connection is over.
    bool open();
    // Takes bytes from the monitor and handles every complete line. False once the connection
    // is over.
    bool receive(std::string_view bytes);
    // Lets time pass without input: a half line is dropped after a second of silence (logged as
    // rx-partial), and the LED goes off when no valid request has come for five seconds.
    void tick();
    // The monitor closed its side: logs what is left without a line end, then the end of input.
    void peerClosed();
    // Closes the connection unless that already happened.
    void finish();

    bool ended() const { return ended_; }
    std::uint64_t requests() const { return requests_; }
    bool ledOn() const { return scenario_.ledOn(); }

    // Bytes streamed per write by flood and bigline.
    static constexpr std::size_t kChunk = 65536;

private:
    // How the answer line is to be sent, as the actions of one request shape it.
    struct Reply {
        // The packet without its line end: the board's, or one the plan puts in its place.
        std::optional<std::string> packet;
        bool badSum = false;
        std::string_view ending = "\r\n";
        std::uint64_t segment = 0; // 0 = one write
        std::uint64_t gapMs = 0;
        std::vector<std::string> extras;

        std::string shaped() const;
    };

    void expireHalfLine(board::Millis now);
    // A line has ended (with the bytes that ended it); packet is the board's answer, if any.
    bool handleLine(std::string_view line, std::optional<std::string> packet);
    bool runActions(const std::vector<Action>& actions, Reply& reply, bool& answered);
    // Returns false after ending the connection because of the status.
    bool check(IoStatus status);
    IoStatus sendLogged(std::string_view bytes);
    IoStatus sendSegmented(std::string_view bytes, std::uint64_t segment, std::uint64_t gapMs);
    // Sends `filler` bytes of 'A' between head and tail in chunks; logs one tx line.
    IoStatus stream(std::string_view what, std::string_view head, std::uint64_t filler,
                    std::string_view tail);

    Scenario scenario_;
    board::Board<Scenario> board_;
    const FaultPlan& plan_;
    boardtools::EventLog& log_;
    Link& link_;
    std::uint64_t answerDelayMs_;
    Clock clock_;
    // The bytes of the line the board is assembling, for the log.
    std::string pending_;
    std::uint64_t requests_ = 0;
    bool ended_ = false;
};

} // namespace boardsim
