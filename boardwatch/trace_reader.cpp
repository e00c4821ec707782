/*
 * Turns boardmon's standard output and standard error into observations for the tracker. Each
 * stream has its own splitter; feedStdout() and feedStderr() pass each whole line to onOutLine()
 * or onErrLine(), which match fixed texts and append observations. State carries across lines: the
 * connection phase, the address being resolved, the last command, socket errors split into sending
 * and receiving, the last decoded packet, a pending LED change and the switch and close counts.
 * finish() must be called once the run ends so that a line without a line end is still read. A LED
 * command is held until the next command, a sound or a socket close confirms it.
 */
#include "trace_reader.hpp"

#include "text.hpp"

#include <array>

namespace bw {
namespace {

using Kind = Observation::Kind;

// Long enough to recognise a packet in a message, short enough for a notification.
constexpr std::size_t kPacketShown = 40;

// A "@name" line for one of these becomes the command named in failure messages; ledOn and ledOff
// also start a pending LED change.
constexpr std::array<std::string_view, 5> kCommands = {"isSwitchOn", "isMotionDetected", "ledOn",
                                                       "ledOff", "sendAliveMsg"};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The prompts are written without a line end, so they begin the first line that follows them.
std::string_view withoutPrompts(std::string_view line) {
    // The address prompt shows a default in brackets and ends with "]: ", so everything up to that
    // is removed; without "]: " the line stays whole. The port prompt may stand more than once, so
    // each repeat is removed.
    constexpr std::string_view address = "Enter Arduino IP Address: [";
    constexpr std::string_view port = "Enter the Arduino's TCP port[8888]: ";
    if (startsWith(line, address)) {
        const std::size_t end = line.find("]: ", address.size());
        if (end != std::string_view::npos) {
            line.remove_prefix(end + 3);
        }
    }
    while (startsWith(line, port)) {
        line.remove_prefix(port.size());
    }
    return line;
}

} // namespace

TraceReader::TraceReader() = default;

// Bytes after the last line end stay in out_ until more arrive or finish() is called.
std::vector<Observation> TraceReader::feedStdout(std::string_view bytes) {
    std::vector<Observation> out;
    out_.feed(bytes, [&](const Line& line) { onOutLine(line, out); });
    return out;
}

std::vector<Observation> TraceReader::feedStderr(std::string_view bytes) {
    std::vector<Observation> out;
    err_.feed(bytes, [&](const Line& line) { onErrLine(line, out); });
    return out;
}

std::vector<Observation> TraceReader::finish() {
    std::vector<Observation> out;
    // The last unended line is read like any other and also reported as a CutLine, showing at most
    // 40 bytes, escaped.
    if (std::optional<Line> last = out_.finish()) {
        // A whole message may still stand in it; the cut is told all the same.
        onOutLine(*last, out);
        out.push_back({Kind::CutLine, escapeShort(last->text, kPacketShown)});
    }
    if (std::optional<Line> last = err_.finish()) {
        onErrLine(*last, out);
    }
    return out;
}

void TraceReader::commitLed(std::vector<Observation>& out) {
    // pendingLed_ is -1 when nothing waits, 1 for on and 0 for off; it is reset once told.
    if (pendingLed_ >= 0) {
        out.push_back({pendingLed_ == 1 ? Kind::LedOn : Kind::LedOff, {}});
        pendingLed_ = -1;
    }
}

std::string TraceReader::failedCommand() const {
    return command_.empty() ? std::string("the first request") : command_;
}

std::string TraceReader::linkFailure() const {
    const std::string cmd = failedCommand();
    std::string what;
    // Without a receive error, the last decoded packet gives the wording. Otherwise the last
    // receive error's code picks it; for 10054, one or two receive errors with that code read as a
    // close and more as a reset.
    if (errors_.empty()) {
        what = packetEmpty_ ? "the board sent an empty line in answer to " + cmd
                            : "bad answer to " + cmd + ": \"" + packet_ + "\"";
    } else {
        const SocketError& e = errors_.back();
        int count = 0;
        for (const SocketError& x : errors_) {
            count += x.code == e.code ? 1 : 0;
        }
        const std::string err = " (" + e.code + " " + e.text + ")";
        if (e.code == "10060") {
            what = "no answer to " + cmd + " within 1 s" + err;
        } else if (e.code == "10054" && count <= 2) {
            what = "the board closed the connection during " + cmd + err;
        } else if (e.code == "10054") {
            what = "the connection was reset during " + cmd + err;
        } else {
            what = "receiving the answer to " + cmd + " failed" + err;
        }
    }
    if (!sendErrors_.empty()) {
        const SocketError& s = sendErrors_.back();
        what += "; sending its request had failed (" + s.code + " " + s.text + ")";
    }
    return what;
}

void TraceReader::onOutLine(const Line& whole, std::vector<Observation>& out) {
    const std::string_view line = withoutPrompts(whole.text);
    const auto value = [&](std::string_view prefix) {
        // The rest of the line after the prefix, escaped, at most 160 bytes.
        return escapeShort(line.substr(prefix.size()), kPacketShown * 4);
    };
    const auto failure = [&](std::string detail) {
        // Before a connection, every exchange fails: that is the connection's failure, told
        // already.
        if (phase_ == Phase::Connected) {
            out.push_back({Kind::Failure, std::move(detail)});
        }
    };

    if (startsWith(line, "  HR_ResolvingBegin: ")) {
        target_ = value("  HR_ResolvingBegin: ");
    } else if (startsWith(line, "  HR_Error: ")) {
        // 12 is the prefix's length. The code before the first comma is kept to 16 bytes and the
        // text after it to 80; without a comma the text is empty.
        const std::string_view v = line.substr(12);
        const std::size_t comma = v.find(',');
        SocketError e{escapeShort(v.substr(0, comma), 16),
                      comma == std::string_view::npos ? "" : escapeShort(v.substr(comma + 1), 80)};
        (inReceive_ ? errors_ : sendErrors_).push_back(std::move(e));
    } else if (startsWith(line, "On exit from initcomm, lasterror=")) {
        const std::string code = value("On exit from initcomm, lasterror=");
        // Any code other than "0" fails; its text is taken from the send errors with the same
        // code, the last match winning, else it reads "error CODE".
        if (code == "0") {
            phase_ = Phase::Connected;
            out.push_back({Kind::Connected, target_});
        } else {
            phase_ = Phase::NotConnected;
            std::string text = "error " + code;
            for (const SocketError& e : sendErrors_) {
                if (e.code == code) {
                    text = e.code + " " + e.text;
                }
            }
            out.push_back({Kind::ConnectFailed, "cannot connect to " + target_ + ": " + text});
        }
        // Cleared either way, so that connecting errors never show up in the first exchange's
        // failure.
        sendErrors_.clear();
    } else if (line == "Error connecting to Arduino via TCP.") {
        phase_ = Phase::NotConnected;
        out.push_back({Kind::ConnectFailed, "cannot connect to " + target_ +
                                                ": the attempt failed inside boardmon (" +
                                                std::string(line) + ")"});
    } else if (startsWith(line, "@isSwitchOn: returns ")) {
        // 21 is the prefix's length; only an exact "1" means on, anything else is read as off and
        // remembered for the normal end.
        out.push_back({line.substr(21) == "1" ? Kind::SwitchOn : Kind::SwitchOff, {}});
        switchOff_ = line.substr(21) != "1";
    } else if (startsWith(line, "@isMotionDetected: returns ")) {
        // 27 is the prefix's length; only an exact "1" is motion.
        out.push_back({line.substr(27) == "1" ? Kind::Motion : Kind::NoMotion, {}});
    } else if (line == "  ok to play the sound") {
        out.push_back({Kind::Alarm, {}});
    } else if (line == "@playSound") {
        commitLed(out);
    } else if (startsWith(line, "@tlk_i_xmitPacket: SendString Failed. LastError=")) {
        failure("sending the request of " + failedCommand() + " failed (LastError=" +
                value("@tlk_i_xmitPacket: SendString Failed. LastError=") + ")");
    } else if (startsWith(line, "@tlk_i_xmitPacket: packet=")) {
        // A request going out: errors from here on belong to sending, and earlier send errors are
        // forgotten.
        inReceive_ = false;
        sendErrors_.clear();
    } else if (startsWith(line, "@tlk_i_recvPacket: recvString error. LastError=")) {
        failure("receiving the answer to " + failedCommand() + " failed (LastError=" +
                value("@tlk_i_recvPacket: recvString error. LastError=") + ")");
    } else if (line == "@tlk_i_recvPacket") {
        // A receive begins: only its own errors are kept for linkFailure().
        inReceive_ = true;
        errors_.clear();
    } else if (startsWith(line, "@tlk_i_decode4Packet: packet=")) {
        const std::string_view packet = line.substr(29);
        // Empty counts only when the line lost no bytes; a packet longer than 40 bytes, or one cut
        // short, shows its first 40 bytes and its full length, e.g. "... (100 bytes)" for a
        // 100-byte packet.
        packetEmpty_ = packet.empty() && whole.dropped == 0;
        packet_ = escapeShort(packet, kPacketShown);
        if (whole.dropped > 0 || packet.size() > kPacketShown) {
            packet_ = escapeBytes(packet.substr(0, kPacketShown)) + "... (" +
                      std::to_string(packet.size() + whole.dropped) + " bytes)";
        }
    } else if (line == "tlk_getStr returned false") {
        failure(linkFailure());
    } else if (line == "  HR_SocketClose: ") {
        commitLed(out);
        // Only once the switch was last read off does a close count; the end is told exactly when
        // the count reaches 2.
        if (switchOff_ && ++closes_ == 2) {
            out.push_back({Kind::NormalEnd, {}});
        }
    } else if (startsWith(line, "Runtime error ") ||
               line == "Error loading Socket interface (ws2_32.dll)!") {
        out.push_back({Kind::RuntimeError, escapeShort(line, 200)});
    } else if (startsWith(line, "@")) {
        // Other "@" lines are ignored; a known command first tells any pending LED change, since a
        // new command confirms it.
        for (const std::string_view cmd : kCommands) {
            if (line.substr(1) == cmd) {
                commitLed(out);
                command_ = cmd;
                if (cmd == "ledOn" || cmd == "ledOff") {
                    pendingLed_ = cmd == "ledOn" ? 1 : 0;
                }
            }
        }
    } else {
        constexpr std::string_view bad = " received bad response";
        // The text before the suffix names the command, kept to 40 bytes, and is shown with the
        // last decoded packet.
        if (line.size() > bad.size() && line.substr(line.size() - bad.size()) == bad) {
            const std::string cmd = escapeShort(line.substr(0, line.size() - bad.size()), 40);
            failure("bad answer to " + cmd + ": \"" + packet_ + "\"");
        }
    }
}

void TraceReader::onErrLine(const Line& line, std::vector<Observation>& out) {
    constexpr std::string_view mute = "boardmon: the alarm cannot sound: ";
    constexpr std::string_view once = " (said once per run)";
    std::string_view text = line.text;
    // The mute reason is told without the prefix and without the "(said once per run)" suffix, at
    // most 200 bytes.
    if (startsWith(text, mute)) {
        text.remove_prefix(mute.size());
        if (text.size() >= once.size() && text.substr(text.size() - once.size()) == once) {
            text.remove_suffix(once.size());
        }
        out.push_back({Kind::Mute, escapeShort(text, 200)});
    } else if (startsWith(text, "Runtime error ") ||
               text == "Error loading Socket interface (ws2_32.dll)!") {
        // The report goes here when standard output itself failed.
        out.push_back({Kind::RuntimeError, escapeShort(text, 200)});
    }
}

} // namespace bw
