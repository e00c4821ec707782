/*
 * Tests for MqttTopics, which is built from MqttSettings, a board name and a version string.
 * discovery() gives the retained discovery configs, deviceId() the board's identifier, states()
 * the retained state messages of a BoardState, and event() one non-retained JSON message for an
 * Event. settings() makes settings with a chosen topic prefix and discovery prefix. The checks
 * cover the shape and order of the discovery configs, identifiers that stay the same across
 * versions and stay apart across names, and which states are left out.
 */
#include "mqtt_topics.hpp"
#include "settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

using nlohmann::json;

bw::MqttSettings settings(std::string prefix = "boardmon",
                          std::string discovery = "homeassistant") {
    bw::MqttSettings s;
    s.host = "localhost";
    s.topicPrefix = std::move(prefix);
    s.discoveryPrefix = std::move(discovery);
    return s;
}

TEST(MqttTopics, DiscoveryAnnouncesOneDeviceWithFiveEntities) {
    // The version "1.2.3" is expected back as the device's sw_version.
    bw::MqttTopics topics(settings(), "door", "1.2.3");
    auto configs = topics.discovery();
    ASSERT_EQ(configs.size(), 5u);
    struct Want {
        const char* component;
        const char* leaf;
        const char* deviceClass; // "" for none
    };
    // The configs are compared to wants by position, so the five must come in this order.
    const Want wants[] = {{"binary_sensor", "motion", "motion"},
                          {"binary_sensor", "connectivity", "connectivity"},
                          {"binary_sensor", "armed", ""},
                          {"binary_sensor", "led", "light"},
                          {"sensor", "last_failure", ""}};
    std::set<std::string> uniqueIds;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const Want& w = wants[i];
        SCOPED_TRACE(w.leaf);
        EXPECT_TRUE(configs[i].retain);
        // The topic has the form discovery prefix/component/device id/leaf/config, e.g.
        // homeassistant/binary_sensor/<id>/motion/config.
        EXPECT_EQ(configs[i].topic, std::string("homeassistant/") + w.component + "/" +
                                        topics.deviceId() + "/" + w.leaf + "/config");
        json c = json::parse(configs[i].payload);
        // State topics are topic prefix/board/leaf, the same topics that states() publishes to.
        EXPECT_EQ(c["state_topic"], std::string("boardmon/door/") + w.leaf);
        EXPECT_EQ(c["availability_topic"], "boardmon/door/availability");
        EXPECT_EQ(c["payload_available"], "online");
        EXPECT_EQ(c["payload_not_available"], "offline");
        // value() gives "" when device_class is absent, so an empty want means the key is absent
        // or empty.
        EXPECT_EQ(c.value("device_class", ""), w.deviceClass);
        if (std::string(w.component) == "binary_sensor") {
            EXPECT_EQ(c["payload_on"], "ON");
            EXPECT_EQ(c["payload_off"], "OFF");
        }
        // Every config names the same identifier, so all five entities belong to one device.
        EXPECT_EQ(c["device"]["identifiers"], json::array({topics.deviceId()}));
        EXPECT_EQ(c["device"]["name"], "door");
        EXPECT_EQ(c["device"]["sw_version"], "1.2.3");
        EXPECT_EQ(c["origin"]["name"], "boardwatch");
        EXPECT_EQ(c["object_id"], std::string("door_") + w.leaf); // binary_sensor.door_motion
        uniqueIds.insert(c["unique_id"].get<std::string>());
    }
    // Five distinct unique_ids: no two entities collide.
    EXPECT_EQ(uniqueIds.size(), 5u);
}

TEST(MqttTopics, IdentifiersAreStableAndKeepBoardsApart) {
    // Names that a careless mapping to [A-Za-z0-9_-] would merge into one device.
    const char* names[] = {"door_1", "door.1", "door@1", "door-1", "door1"};
    std::set<std::string> ids;
    for (const char* name : names) {
        bw::MqttTopics topics(settings(), name, "1");
        // The id depends on the name and settings but not on the version, so an upgrade keeps the
        // same device.
        EXPECT_EQ(topics.deviceId(), bw::MqttTopics(settings(), name, "2").deviceId());
        // Only characters from [A-Za-z0-9_-] may appear, yet the five names must still give five
        // ids.
        EXPECT_EQ(topics.deviceId().find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos)
            << topics.deviceId();
        ids.insert(topics.deviceId());
    }
    EXPECT_EQ(ids.size(), std::size(names));
    // The same board name on two machines with their own topic prefixes: two devices.
    EXPECT_NE(bw::MqttTopics(settings("site/a"), "door", "1").deviceId(),
              bw::MqttTopics(settings("site/b"), "door", "1").deviceId());
}

TEST(MqttTopics, NoDiscoveryPrefixNoDiscovery) {
    // An empty discovery prefix gives no configs at all.
    EXPECT_TRUE(bw::MqttTopics(settings("boardmon", ""), "door", "1").discovery().empty());
}

TEST(MqttTopics, StatesLeaveOutWhatIsNotKnown) {
    bw::MqttTopics topics(settings("site/boards"), "door", "1");
    // A default BoardState knows nothing, so it gives no messages.
    EXPECT_TRUE(topics.states(bw::BoardState{}).empty());

    bw::BoardState s;
    s.link = bw::BoardState::Link::Down;
    s.armed = bw::Reading::On;
    s.motion = bw::Reading::Off;
    s.lastFailure = "cannot connect to 10.0.0.9:8888: 10061 Connection refused";
    auto states = topics.states(s);
    // led is unset, so only four messages come, in the order connectivity, armed, motion,
    // last_failure.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].topic, "site/boards/door/connectivity");
    EXPECT_EQ(states[0].payload, "OFF");
    EXPECT_EQ(states[1].topic, "site/boards/door/armed");
    EXPECT_EQ(states[1].payload, "ON");
    EXPECT_EQ(states[2].topic, "site/boards/door/motion");
    EXPECT_EQ(states[2].payload, "OFF");
    EXPECT_EQ(states[3].topic, "site/boards/door/last_failure");
    EXPECT_EQ(states[3].payload, s.lastFailure);
    for (const auto& m : states) {
        EXPECT_TRUE(m.retain) << m.topic;
    }
    s.link = bw::BoardState::Link::Up;
    s.led = bw::Reading::On;
    // Once led is known it comes between motion and last_failure, which moves last_failure to
    // index 4.
    states = topics.states(s);
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[0].payload, "ON");
    EXPECT_EQ(states[3].topic, "site/boards/door/led");
    EXPECT_EQ(states[3].payload, "ON");
}

TEST(MqttTopics, EventIsOneJsonObject) {
    bw::MqttTopics topics(settings(), "door", "1");
    bw::Event e;
    e.kind = bw::EventKind::Lost;
    e.board = "door";
    e.message = "bad answer \"\\x07\" to isMotionDetected \xff"; // a stray byte still parses
    e.time = std::chrono::system_clock::now();
    e.reminder = true;
    bw::MqttMessage m = topics.event(e);
    EXPECT_EQ(m.topic, "boardmon/door/event");
    // Events are not retained, unlike discovery configs and states.
    EXPECT_FALSE(m.retain);
    json j = json::parse(m.payload);
    EXPECT_EQ(j["board"], "door");
    EXPECT_EQ(j["event"], "lost");
    // Only the first 20 characters are checked, so the way the stray byte is written into the JSON
    // is not pinned.
    EXPECT_EQ(j["message"].get<std::string>().substr(0, 20), "bad answer \"\\x07\" to");
    EXPECT_EQ(j["time"], bw::isoTime(e.time));
    EXPECT_EQ(j["reminder"], true);
}

} // namespace
