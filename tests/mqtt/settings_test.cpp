/*
 * Tests for mqttSettings(), which turns an [mqtt] Section into optional MqttSettings or throws
 * ConfigError naming a file, a line and a key. section() puts each key in /etc/boardmon/door.conf
 * on its own line, numbered from 2. refusal() returns the error that a section is refused with.
 * The tests cover the defaults, each key taken as given, values refused with their file, line and
 * key, the required host, and a password file that needs a user.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bw::Section;

// Keys as a file would set them: each on its own line of door.conf, in the order given.
Section section(const std::vector<std::pair<std::string, std::string>>& keys) {
    Section s;
    int line = 2;
    for (const auto& [key, value] : keys) {
        s[key] = {value, "/etc/boardmon/door.conf", line++};
    }
    return s;
}

// The error that the section is refused with; an empty one (and a failure) if it is taken.
bw::ConfigError refusal(const Section& s) {
    try {
        // The result is ignored: only whether the call throws matters here.
        bw::mqttSettings(&s, "door");
    } catch (const bw::ConfigError& e) {
        return e;
    }
    ADD_FAILURE() << "accepted";
    return bw::ConfigError("", 0, "", "");
}

TEST(MqttSettings, NoSectionMeansNoMqtt) {
    // A null section gives an empty result rather than an error.
    EXPECT_FALSE(bw::mqttSettings(nullptr, "door"));
}

TEST(MqttSettings, DefaultsNeedOnlyTheHost) {
    Section s = section({{"host", "broker.lan"}});
    auto m = bw::mqttSettings(&s, "door");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->host, "broker.lan");
    EXPECT_EQ(m->port, 1883);
    EXPECT_EQ(m->clientId, "boardwatch-door");
    EXPECT_EQ(m->topicPrefix, "boardmon");
    EXPECT_EQ(m->discoveryPrefix, "homeassistant");
    EXPECT_EQ(m->queue, 1000u);
    EXPECT_TRUE(m->username.empty());
    EXPECT_TRUE(m->passwordFile.empty());
    EXPECT_TRUE(m->caFile.empty());
}

TEST(MqttSettings, EveryKeyIsTaken) {
    // An empty discovery_prefix is accepted and turns discovery off, while an empty topic_prefix,
    // client_id or host is refused in the cases below.
    Section s = section({{"host", "10.0.0.2"},
                         {"port", "8883"},
                         {"username", "door"},
                         {"password_file", "/run/credentials/boardmon@door.service/mqtt"},
                         {"ca_file", "/etc/ssl/broker-ca.pem"},
                         {"client_id", "hall-door"},
                         {"topic_prefix", "site/boards"},
                         {"discovery_prefix", ""},
                         {"queue", "5"}});
    auto m = bw::mqttSettings(&s, "door");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->port, 8883);
    EXPECT_EQ(m->username, "door");
    EXPECT_EQ(m->passwordFile, "/run/credentials/boardmon@door.service/mqtt");
    EXPECT_EQ(m->caFile, "/etc/ssl/broker-ca.pem");
    EXPECT_EQ(m->clientId, "hall-door");
    EXPECT_EQ(m->topicPrefix, "site/boards");
    EXPECT_EQ(m->discoveryPrefix, ""); // discovery off
    EXPECT_EQ(m->queue, 5u);
}

TEST(MqttSettings, BadValuesNameTheFileLineAndKey) {
    struct Case {
        const char* key;
        const char* value;
        const char* why; // part of the message
    };
    // The port cases show that the whole value must be a number in range: "18 83", "-1" and "" are
    // refused like "mqtt". The queue cases match only "from 1 to", so the upper limit is not
    // pinned.
    const Case cases[] = {
        {"port", "0", "from 1 to 65535"},
        {"port", "65536", "from 1 to 65535"},
        {"port", "18 83", "from 1 to 65535"},
        {"port", "mqtt", "from 1 to 65535"},
        {"port", "-1", "from 1 to 65535"},
        {"port", "", "from 1 to 65535"},
        {"queue", "0", "from 1 to"},
        {"queue", "many", "from 1 to"},
        {"topic_prefix", "", "must not be empty"},
        {"topic_prefix", "boards/#", "wildcard"},
        {"topic_prefix", "a+b", "wildcard"},
        {"topic_prefix", "/boardmon", "start or end with '/'"},
        {"topic_prefix", "boardmon/", "start or end with '/'"},
        {"topic_prefix", "a//b", "empty topic level"},
        {"discovery_prefix", "home/#", "wildcard"},
        {"discovery_prefix", "homeassistant/", "start or end with '/'"},
        {"client_id", "", "must not be empty"},
        {"client_id", "a\tb", "control character"},
        {"host", "", "must not be empty"},
        {"colour", "blue", "unknown key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // The bad key last, on line 3, after a good host on line 2.
        Section s = section({{"host", "broker.lan"}});
        s[c.key] = {c.value, "/etc/boardmon/door.conf", 3};
        bw::ConfigError e = refusal(s);
        EXPECT_EQ(e.file, "/etc/boardmon/door.conf");
        EXPECT_EQ(e.line, 3);
        // The key in the error carries the section name, e.g. "[mqtt] port".
        EXPECT_EQ(e.key, std::string("[mqtt] ") + c.key);
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
}

TEST(MqttSettings, TheHostIsRequired) {
    // With no host line to point at, the error still names the section's file.
    bw::ConfigError e = refusal(section({{"port", "1884"}}));
    EXPECT_EQ(e.key, "[mqtt] host");
    EXPECT_EQ(e.file, "/etc/boardmon/door.conf");
    // An empty section has no key to take a file or line from; the message is then expected to
    // start with the key itself.
    bw::ConfigError empty = refusal(Section{});
    EXPECT_EQ(empty.key, "[mqtt] host");
    EXPECT_EQ(std::string(empty.what()),
              "[mqtt] host: missing: [mqtt] needs the broker's host (an empty [mqtt] in "
              "boardwatch.conf or door.conf)");
}

TEST(MqttSettings, APasswordNeedsAUser) {
    bw::ConfigError e =
        refusal(section({{"host", "broker.lan"}, {"password_file", "/etc/boardmon/pw"}}));
    EXPECT_EQ(e.key, "[mqtt] password_file");
    EXPECT_EQ(e.line, 3);
}

} // namespace
