// What the MQTT destination still has to publish, in order: events with the board's state as it
// was after each, and changes of state without an event (the LED). Bounded by events: past the
// limit the oldest event goes first, and the loss is counted so that it can be said.
#pragma once

#include "event.hpp"

#include <cstddef>
#include <deque>
#include <optional>

namespace bw {

struct MqttItem {
    std::optional<Event> event; // none: a change of state alone
    BoardState state;           // the board's state once this item happened
    bool test = false;          // --test-notify waits for this one's acknowledgement
};

class MqttQueue {
public:
    explicit MqttQueue(std::size_t limit) : limit_(limit) {}

    void push(Event event, const BoardState& state, bool test = false);
    // Consecutive changes of state without an event fold into the newest: only the state that
    // was current when the broker hears of it matters.
    void pushState(const BoardState& state);
    // Items that were sent but not acknowledged when the connection went: they go first again.
    void putBack(std::deque<MqttItem> items);

    std::optional<MqttItem> pop();
    bool empty() const { return items_.empty(); }
    std::size_t events() const { return events_; }
    // Events dropped since the last call.
    std::size_t takeDropped();

private:
    void trim();

    std::size_t limit_;
    std::deque<MqttItem> items_;
    std::size_t events_ = 0;
    std::size_t dropped_ = 0;
};

} // namespace bw
