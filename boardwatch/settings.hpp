// boardwatch's settings: boardwatch.conf for all boards, NAME.conf for one (it overrides), both
// INI files read with libinih. Every value is checked before anything starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace bw {

// A bad settings or answers file: names the file, the line (0 when the whole file is meant) and
// the key (empty when no key is meant). what() is the full message, ready to print.
class ConfigError : public std::runtime_error {
public:
    ConfigError(const std::string& file, int line, const std::string& key, const std::string& why);
    std::string file;
    int line = 0;
    std::string key;
};

// One [section] as read: each key's value and where it was set (later files override earlier
// ones, so a key's file may differ between keys of one section).
struct SettingValue {
    std::string value;
    std::string file;
    int line = 0;
};
using Section = std::map<std::string, SettingValue>;

struct MqttSettings {
    std::string host;
    std::uint16_t port = 1883;
    std::string username;
    std::string passwordFile;      // read at start; the password is never logged
    std::string caFile;            // TLS when set
    std::string clientId;          // default "boardwatch-NAME"
    std::string topicPrefix = "boardmon";
    std::string discoveryPrefix = "homeassistant"; // empty: no discovery
    std::size_t queue = 1000;      // events kept while the broker is away
};

// The [mqtt] section, checked; std::nullopt when there is none (no MQTT at all). `board` gives
// the default client id. Throws ConfigError naming the key for a bad or unknown key.
std::optional<MqttSettings> mqttSettings(const Section* mqtt, const std::string& board);

} // namespace bw
