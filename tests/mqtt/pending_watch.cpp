// Stand-ins for the parts of boardwatch that its reader and config code define, so that the MQTT
// destination's tests build on their own. Removed once those parts are in this tree.
#include "event.hpp"
#include "settings.hpp"

#include <ctime>

namespace bw {

ConfigError::ConfigError(const std::string& file_, int line_, const std::string& key_,
                         const std::string& why)
    : std::runtime_error(file_ + ":" + std::to_string(line_) + ": " + key_ + ": " + why),
      file(file_), line(line_), key(key_) {}

std::string_view eventName(EventKind kind) {
    static const char* const names[] = {"connected", "unreachable", "armed", "disarmed",
                                        "motion",    "clear",       "alarm", "lost",
                                        "crashed",   "mute",        "test"};
    return names[int(kind)];
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string s = text;
    s.insert(s.size() - 2, ":");
    return s;
}

} // namespace bw
