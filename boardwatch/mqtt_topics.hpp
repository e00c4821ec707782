// What boardwatch puts on an MQTT broker for one board: the topics under PREFIX/NAME/, their
// payloads, and the Home Assistant discovery configs that announce the board as one device.
#pragma once

#include "event.hpp"

#include <string>
#include <vector>

namespace bw {

struct MqttSettings;

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class MqttTopics {
public:
    MqttTopics(const MqttSettings& settings, std::string board, std::string version);

    std::string topic(const char* leaf) const; // PREFIX/NAME/leaf
    const std::string& availability() const { return availability_; }

    // The event as one JSON object: board, event, message, time, reminder. Not retained.
    MqttMessage event(const Event& event) const;

    // The retained state topics whose value is known, in a fixed order: connectivity, armed,
    // motion, led, last_failure. An unknown reading is left out rather than guessed.
    std::vector<MqttMessage> states(const BoardState& state) const;

    // The discovery configs (retained), one per entity; empty when discovery is off.
    std::vector<MqttMessage> discovery() const;

    // The device's identifier: stable across restarts, and different for two boards or two
    // topic prefixes, since Home Assistant merges entities that share one.
    const std::string& deviceId() const { return deviceId_; }

private:
    std::string board_;
    std::string version_;
    std::string base_; // PREFIX/NAME/
    std::string availability_;
    std::string discoveryPrefix_;
    std::string deviceId_;
};

} // namespace bw
