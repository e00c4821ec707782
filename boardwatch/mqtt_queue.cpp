/*
 * Keeps the count of events in step with the items on every push, put-back and pop. Whenever that
 * count passes the limit, it drops items from the front.
 */
#include "mqtt_queue.hpp"

namespace bw {

void MqttQueue::push(Event event, const BoardState& state, bool test) {
    items_.push_back({std::move(event), state, test});
    ++events_;
    trim();
}

void MqttQueue::pushState(const BoardState& state) {
    // Only a last item without an event is folded into. A state pushed after an event gets an item
    // of its own, so the event's state is kept.
    if (!items_.empty() && !items_.back().event) {
        items_.back().state = state;
        return;
    }
    items_.push_back({std::nullopt, state, false});
}

void MqttQueue::putBack(std::deque<MqttItem> items) {
    // Walking backwards while pushing to the front keeps the returned items in their old order,
    // ahead of the rest.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->event) {
            ++events_;
        }
        items_.push_front(std::move(*it));
    }
    trim();
}

std::optional<MqttItem> MqttQueue::pop() {
    if (items_.empty()) {
        return std::nullopt;
    }
    MqttItem item = std::move(items_.front());
    items_.pop_front();
    if (item.event) {
        --events_;
    }
    return item;
}

std::size_t MqttQueue::takeDropped() {
    std::size_t n = dropped_;
    dropped_ = 0;
    return n;
}

void MqttQueue::trim() {
    // A state-only item ahead of the dropped event goes with it: the states after it are newer.
    while (events_ > limit_) {
        bool wasEvent = items_.front().event.has_value();
        items_.pop_front();
        if (wasEvent) {
            --events_;
            ++dropped_;
        }
    }
}

} // namespace bw
