#include "mqtt_topics.hpp"

#include "settings.hpp"

#include <nlohmann/json.hpp>

#include <cctype>

namespace bw {
namespace {

using nlohmann::json;

// Home Assistant takes only [A-Za-z0-9_-] in node and object ids. A board's name may also hold
// '.' and '@', so every other byte (and '_' itself, to keep the mapping one-to-one) is written
// as _XX.
std::string idText(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-') {
            out += char(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string dump(const json& j) {
    // Messages are escaped before they reach a destination; replacing anything that still is
    // not UTF-8 keeps one odd byte from costing the whole event.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The entity ids Home Assistant derives from the object id are for people to read and type; it
// tells apart any that come out alike on its own.
std::string readableId(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += std::isalnum(c) ? char(std::tolower(c)) : '_';
    }
    return out;
}

const char* onOff(Reading r) {
    return r == Reading::On ? "ON" : "OFF";
}

struct Entity {
    const char* component;
    const char* leaf; // state topic's last level and the entity's object id
    const char* name;
    const char* deviceClass; // nullptr: none
    bool diagnostic;
    const char* icon; // nullptr: Home Assistant's default for the class
};

const Entity entities[] = {
    {"binary_sensor", "motion", "Motion", "motion", false, nullptr},
    {"binary_sensor", "connectivity", "Connectivity", "connectivity", true, nullptr},
    {"binary_sensor", "armed", "Armed", nullptr, false, "mdi:shield-lock"},
    {"binary_sensor", "led", "LED", "light", false, nullptr},
    {"sensor", "last_failure", "Last failure", nullptr, true, "mdi:alert-circle-outline"},
};

} // namespace

MqttTopics::MqttTopics(const MqttSettings& settings, std::string board, std::string version)
    : board_(std::move(board)), version_(std::move(version)),
      base_(settings.topicPrefix + "/" + board_ + "/"), availability_(base_ + "availability"),
      discoveryPrefix_(settings.discoveryPrefix),
      deviceId_("boardwatch_" + idText(settings.topicPrefix + "/" + board_)) {}

std::string MqttTopics::topic(const char* leaf) const {
    return base_ + leaf;
}

MqttMessage MqttTopics::event(const Event& event) const {
    json j = {{"board", event.board},
              {"event", std::string(eventName(event.kind))},
              {"message", event.message},
              {"time", isoTime(event.time)},
              {"reminder", event.reminder}};
    return {topic("event"), dump(j), false};
}

std::vector<MqttMessage> MqttTopics::states(const BoardState& state) const {
    std::vector<MqttMessage> out;
    if (state.link != BoardState::Link::Unknown) {
        out.push_back(
            {topic("connectivity"), state.link == BoardState::Link::Up ? "ON" : "OFF", true});
    }
    const std::pair<const char*, Reading> readings[] = {
        {"armed", state.armed}, {"motion", state.motion}, {"led", state.led}};
    for (const auto& [leaf, reading] : readings) {
        if (reading != Reading::Unknown) {
            out.push_back({topic(leaf), onOff(reading), true});
        }
    }
    if (!state.lastFailure.empty()) {
        out.push_back({topic("last_failure"), state.lastFailure, true});
    }
    return out;
}

std::vector<MqttMessage> MqttTopics::discovery() const {
    std::vector<MqttMessage> out;
    if (discoveryPrefix_.empty()) {
        return out;
    }
    const json device = {{"identifiers", json::array({deviceId_})},
                         {"name", board_},
                         {"manufacturer", "boardmon"},
                         {"model", "sensor board supervised by boardwatch"},
                         {"sw_version", version_}};
    const json origin = {{"name", "boardwatch"}, {"sw_version", version_}};
    for (const Entity& e : entities) {
        json config = {{"name", e.name},
                       {"unique_id", deviceId_ + "_" + e.leaf},
                       {"object_id", readableId(board_) + "_" + e.leaf},
                       {"state_topic", topic(e.leaf)},
                       {"availability_topic", availability_},
                       {"payload_available", "online"},
                       {"payload_not_available", "offline"},
                       {"device", device},
                       {"origin", origin}};
        if (std::string(e.component) == "binary_sensor") {
            config["payload_on"] = "ON";
            config["payload_off"] = "OFF";
        }
        if (e.deviceClass != nullptr) {
            config["device_class"] = e.deviceClass;
        }
        if (e.diagnostic) {
            config["entity_category"] = "diagnostic";
        }
        if (e.icon != nullptr) {
            config["icon"] = e.icon;
        }
        out.push_back(
            {discoveryPrefix_ + "/" + e.component + "/" + deviceId_ + "/" + e.leaf + "/config",
             dump(config), true});
    }
    return out;
}

} // namespace bw
