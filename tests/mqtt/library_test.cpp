// The MQTT client library is opened at run time: a missing or wrong one is a settings error
// that says which library it is and how to get it.
#include "broker.hpp"
#include "mqtt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MqttLibrary, AMissingOrWrongLibraryIsASettingsErrorSayingHowToGetIt) {
    struct Case {
        const char* library;
        std::string why; // what the dynamic loader said
    };
    const Case cases[] = {
        {"libdoesnotexist.so.1",
         "libdoesnotexist.so.1: cannot open shared object file: No such file or directory"},
        {WRONG_MOSQUITTO, WRONG_MOSQUITTO ": undefined symbol: mosquitto_new"},
    };
    bw::MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.clientId = "boardwatch-door";
    mqtt_test::RecordingLog log;
    for (const Case& c : cases) {
        try {
            bw::makeMqttDestination(settings, "door", log, c.library);
            ADD_FAILURE() << c.library << " was taken for the MQTT client library";
        } catch (const bw::ConfigError& e) {
            EXPECT_EQ(e.key, "[mqtt]");
            EXPECT_EQ(std::string(e.what()), std::string("[mqtt]: the MQTT client library ") +
                                                 c.library + " cannot be loaded (" + c.why +
                                                 "); install it with \"apt install "
                                                 "libmosquitto1\"");
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
