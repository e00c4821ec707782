// The [mqtt] section of boardwatch.conf / NAME.conf: every key checked before anything starts, so
// that a typo in a topic prefix is an error at start and not a board that never shows up in the
// hub.
#include "settings.hpp"

#include <charconv>
#include <functional>
#include <string_view>

namespace bw {
namespace {

[[noreturn]] void fail(const std::string& key, const SettingValue& where, const std::string& why) {
    throw ConfigError(where.file, where.line, "[mqtt] " + key, why);
}

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

unsigned long number(const std::string& key, const SettingValue& v, unsigned long low,
                     unsigned long high) {
    unsigned long n = 0;
    const char* end = v.value.data() + v.value.size();
    auto [ptr, ec] = std::from_chars(v.value.data(), end, n);
    if (v.value.empty() || ec != std::errc{} || ptr != end || n < low || n > high) {
        fail(key, v,
             "\"" + v.value + "\" is not a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
    }
    return n;
}

std::string text(const std::string& key, const SettingValue& v) {
    if (v.value.empty()) {
        fail(key, v, "must not be empty");
    }
    if (hasControl(v.value)) {
        fail(key, v, "holds a control character");
    }
    return v.value;
}

// A topic prefix becomes the first levels of every topic: a wildcard there would make the broker
// refuse every publication, and a leading or trailing '/' makes an empty level that hubs and
// subscribers rarely expect.
std::string prefix(const std::string& key, const SettingValue& v, bool mayBeEmpty) {
    if (v.value.empty() && mayBeEmpty) {
        return v.value;
    }
    std::string p = text(key, v);
    if (p.find_first_of("#+") != std::string::npos) {
        fail(key, v, "\"" + p + "\" holds an MQTT wildcard ('#' or '+')");
    }
    if (p.front() == '/' || p.back() == '/') {
        fail(key, v, "\"" + p + "\" must not start or end with '/'");
    }
    if (p.find("//") != std::string::npos) {
        fail(key, v, "\"" + p + "\" holds an empty topic level ('//')");
    }
    return p;
}

} // namespace

std::optional<MqttSettings> mqttSettings(const Section* mqtt, const std::string& board) {
    if (mqtt == nullptr) {
        return std::nullopt;
    }
    MqttSettings s;
    s.clientId = "boardwatch-" + board;
    using Check = std::function<void(const std::string&, const SettingValue&)>;
    const std::map<std::string, Check> checks = {
        {"host", [&](auto& k, auto& v) { s.host = text(k, v); }},
        {"port", [&](auto& k, auto& v) { s.port = std::uint16_t(number(k, v, 1, 65535)); }},
        {"username", [&](auto& k, auto& v) { s.username = text(k, v); }},
        {"password_file", [&](auto& k, auto& v) { s.passwordFile = text(k, v); }},
        {"ca_file", [&](auto& k, auto& v) { s.caFile = text(k, v); }},
        {"client_id", [&](auto& k, auto& v) { s.clientId = text(k, v); }},
        {"topic_prefix", [&](auto& k, auto& v) { s.topicPrefix = prefix(k, v, false); }},
        {"discovery_prefix", [&](auto& k, auto& v) { s.discoveryPrefix = prefix(k, v, true); }},
        {"queue", [&](auto& k, auto& v) { s.queue = number(k, v, 1, 1000000); }},
    };
    for (const auto& [key, value] : *mqtt) {
        auto check = checks.find(key);
        if (check == checks.end()) {
            fail(key, value, "unknown key");
        }
        check->second(key, value);
    }
    if (s.host.empty()) {
        // The section has no place of its own; its first key is the closest one to point at,
        // and an empty section may be in either file.
        SettingValue where;
        std::string why = "missing: [mqtt] needs the broker's host";
        if (!mqtt->empty()) {
            where = mqtt->begin()->second;
        } else {
            why += " (an empty [mqtt] in boardwatch.conf or " + board + ".conf)";
        }
        fail("host", where, why);
    }
    if (!s.passwordFile.empty() && s.username.empty()) {
        fail("password_file", mqtt->at("password_file"), "needs a username to go with it");
    }
    return s;
}

} // namespace bw
