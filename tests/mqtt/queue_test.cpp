/*
 * Tests for MqttQueue, a bounded queue of events and board-state snapshots. event() builds a
 * Motion event for board "door" whose message serves as its label, and motion() builds a state
 * with only motion set. drain() pops until the queue is empty and names each item by its event
 * message, or "state" for a state-only item. Together the tests check that the oldest events go
 * past the limit and are counted once, that state changes fold without overtaking an event, and
 * that putBack() puts unacknowledged items back at the front.
 */
#include "mqtt_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

bw::Event event(const std::string& message) {
    bw::Event e;
    e.kind = bw::EventKind::Motion;
    e.board = "door";
    e.message = message;
    return e;
}

bw::BoardState motion(bw::Reading r) {
    bw::BoardState s;
    s.motion = r;
    return s;
}

std::vector<std::string> drain(bw::MqttQueue& q) {
    std::vector<std::string> out;
    // pop() yields something testable as a bool, and the loop stops at the first pop that comes
    // back empty.
    while (auto item = q.pop()) {
        out.push_back(item->event ? item->event->message : "state");
    }
    return out;
}

TEST(MqttQueue, KeepsOrderAndDropsTheOldestPastTheLimit) {
    bw::MqttQueue q(3);
    for (const char* m : {"1", "2", "3", "4", "5"}) {
        q.push(event(m), {});
    }
    EXPECT_EQ(q.events(), 3u);
    EXPECT_EQ(q.takeDropped(), 2u);
    EXPECT_EQ(q.takeDropped(), 0u); // said once
    EXPECT_EQ(drain(q), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_TRUE(q.empty());
}

TEST(MqttQueue, StateChangesFoldButNeverPassAnEvent) {
    bw::MqttQueue q(10);
    q.pushState(motion(bw::Reading::On));
    q.pushState(motion(bw::Reading::Off)); // folds into the one before
    // The event carries its own state, so the pushState() after it starts a new item and does not
    // fold into the one before the event.
    q.push(event("e"), motion(bw::Reading::Off));
    q.pushState(motion(bw::Reading::On));
    auto first = q.pop();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->event);
    EXPECT_EQ(first->state.motion, bw::Reading::Off);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"e", "state"}));
}

TEST(MqttQueue, UnacknowledgedItemsGoFirstAgain) {
    bw::MqttQueue q(3);
    q.push(event("3"), {});
    q.push(event("4"), {});
    std::deque<bw::MqttItem> back;
    back.push_back({event("1"), {}, false});
    back.push_back({event("2"), {}, false});
    // The two put-back items go in front of "3" and "4", which makes four events for a limit of
    // three.
    q.putBack(std::move(back));
    // Four events for three places: the oldest one goes, and it is counted.
    EXPECT_EQ(q.takeDropped(), 1u);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"2", "3", "4"}));
}

} // namespace
