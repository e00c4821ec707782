// Reads one run of boardmon: its standard output and standard error, line by line, into what
// they tell about the board. A table from line shape to observation, with no look-ahead and no
// input or output of its own: an unknown line or a cut one is a known outcome, never an error.
#pragma once

#include "line_splitter.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace bw {

struct Observation {
    enum class Kind {
        Connected,     // detail: the address and port connected to
        ConnectFailed, // detail: "cannot connect to ADDRESS:PORT: CODE TEXT"
        SwitchOn,
        SwitchOff,
        Motion,
        NoMotion,
        LedOn, // the board accepted the LED command
        LedOff,
        Alarm,        // the alarm sound was started
        Failure,      // detail: what failed after connecting
        NormalEnd,    // the connection was closed after the switch read off
        RuntimeError, // detail: boardmon's report of an error that nothing handled
        CutLine,      // the output ended in the middle of a line
        Mute,         // detail: why the alarm cannot sound
    };
    Kind kind;
    std::string detail; // escaped: safe to show
    bool operator==(const Observation&) const = default;
};

class TraceReader {
public:
    TraceReader();

    // Bytes from boardmon's standard output or standard error, as they come.
    std::vector<Observation> feedStdout(std::string_view bytes);
    std::vector<Observation> feedStderr(std::string_view bytes);
    // Both streams ended: the lines cut at the end.
    std::vector<Observation> finish();

    // Whether the connection was made in this run.
    bool connected() const { return phase_ == Phase::Connected; }

private:
    enum class Phase { Starting, Connected, NotConnected };
    struct SocketError {
        std::string code;
        std::string text;
    };

    void onOutLine(const Line& line, std::vector<Observation>& out);
    void onErrLine(const Line& line, std::vector<Observation>& out);
    void commitLed(std::vector<Observation>& out);
    std::string linkFailure() const;
    std::string failedCommand() const;

    LineSplitter out_{LineSplitter::End::CrLf};
    LineSplitter err_{LineSplitter::End::Lf};
    Phase phase_ = Phase::Starting;
    std::string target_;                  // ADDRESS:PORT as boardmon connects to it
    std::vector<SocketError> errors_;     // the socket's errors since the last receive began
    std::vector<SocketError> sendErrors_; // the socket's errors during the last send
    bool inReceive_ = false;
    std::string command_; // the device command under way
    std::string packet_;  // the packet last handed to the decoder, escaped and shortened
    bool packetEmpty_ = true;
    int pendingLed_ = -1; // the LED command sent but not yet answered: 1 on, 0 off
    bool switchOff_ = false;
    int closes_ = 0;
};

} // namespace bw
