// What boardwatch tells about a board: its events and the state it last reported. Shared by the
// trace reader, which makes them, and every destination, which delivers them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace bw {

enum class EventKind {
    Connected,   // the connection succeeded after start, or after unreachable or lost
    Unreachable, // the connection attempt failed
    Armed,       // the switch reads on
    Disarmed,    // the switch reads off: the run ended normally
    Motion,      // motion reported after none
    Clear,       // no motion after motion
    Alarm,       // the alarm sound was started
    Lost,        // after connecting, the run ended with a failure message
    Crashed,     // boardmon ended with 217 or by a signal, or could not be started
    Mute,        // boardmon said that the alarm cannot sound
    Test,        // boardwatch --test-notify
};

// The event's name as operators see it: "connected", "unreachable", ... "test".
std::string_view eventName(EventKind kind);

// The syslog priority of the event's line: 4 (warning) for unreachable, lost, crashed and mute;
// 5 (notice) for motion, alarm, armed, disarmed and test; 6 (info) for connected and clear.
int eventPriority(EventKind kind);

struct Event {
    EventKind kind = EventKind::Test;
    std::string board;   // the board's name, as given to boardwatch
    std::string message; // readable text; bytes that came from the board are escaped already
    std::chrono::system_clock::time_point time;
    bool reminder = false; // a repeat of a fault that lasts, sent every [notify] repeat minutes
};

// The time in ISO 8601 with milliseconds and the local offset: "2026-12-13T05:02:16.123+01:00".
std::string isoTime(std::chrono::system_clock::time_point time);

// A reading that may not have been made yet.
enum class Reading { Unknown, Off, On };

// What is known of the board now, across runs of boardmon.
struct BoardState {
    enum class Link { Unknown, Up, Down };
    Link link = Link::Unknown; // Up once connected; Down when unreachable, lost or crashed
    Reading armed = Reading::Unknown;  // the switch
    Reading motion = Reading::Unknown; // the motion sensor's last answer
    Reading led = Reading::Unknown;    // the last LED command the board accepted
    std::string lastFailure;           // the message of the last unreachable, lost or crashed
    std::string lastEvent;             // "motion at 05:02:16" style summary of the newest event

    bool operator==(const BoardState&) const = default;
};

} // namespace bw
