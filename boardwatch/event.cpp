/*
 * Gives each event kind its text name and syslog priority, and formats a time as local ISO 8601
 * with milliseconds and a UTC offset.
 */
#include "event.hpp"

#include <cstdio>
#include <ctime>

namespace bw {

std::string_view eventName(EventKind kind) {
    switch (kind) {
    case EventKind::Connected:
        return "connected";
    case EventKind::Unreachable:
        return "unreachable";
    case EventKind::Armed:
        return "armed";
    case EventKind::Disarmed:
        return "disarmed";
    case EventKind::Motion:
        return "motion";
    case EventKind::Clear:
        return "clear";
    case EventKind::Alarm:
        return "alarm";
    case EventKind::Lost:
        return "lost";
    case EventKind::Crashed:
        return "crashed";
    case EventKind::Mute:
        return "mute";
    case EventKind::Test:
        return "test";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

int eventPriority(EventKind kind) {
    switch (kind) {
    case EventKind::Unreachable:
    case EventKind::Lost:
    case EventKind::Crashed:
    case EventKind::Mute:
        return 4;
    case EventKind::Connected:
    case EventKind::Clear:
        return 6;
    case EventKind::Armed:
    case EventKind::Disarmed:
    case EventKind::Motion:
    case EventKind::Alarm:
    case EventKind::Test:
        return 5;
    }
    // The same notice level that most kinds get.
    return 5;
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Floor division, so a time before 1970 still gets a millisecond part of 0..999.
    long long secs = ms / 1000;
    // For ms = -1, C++ truncates to secs 0 and frac -1; the fix-up gives secs -1 and frac 999, so
    // the time reads 23:59:59.999 UTC.
    long long frac = ms % 1000;
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    // tm_gmtoff is in seconds east of UTC: 19800 prints "+05:30", and -12600 prints "-03:30".
    const long off = tm.tm_gmtoff;
    const long absOff = off < 0 ? -off : off;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03lld%c%02ld:%02ld", date, frac, off < 0 ? '-' : '+',
                  absOff / 3600, absOff % 3600 / 60);
    return out;
}

} // namespace bw
