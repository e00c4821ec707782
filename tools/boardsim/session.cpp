/*
 * Plays one monitor connection against the board's line logic. receive feeds each byte to board_,
 * and each completed line goes to handleLine. handleLine logs the line, waits the answer delay,
 * runs the fault plan for that request number and sends the board's answer as the plan reshaped
 * it. Reply gathers those changes, while actions that answer by themselves set answered so nothing
 * more is sent. check turns a failed link status into finish(), and ended_ refuses input once the
 * session is closed or reset. Timers advance from tick and from receive through expireHalfLine.
 */
#include "session.hpp"

#include <algorithm>
#include <chrono>

namespace boardsim {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The packet for a payload the plan sends in place of the board's, framed by the board's rules;
// a payload longer than a board can send keeps the length field's last two digits, and its
// checksum covers what that field counts.
std::string packetFor(std::string_view payload) {
    // The three leading placeholders are overwritten below. For payload "1", p is "0001", so len
    // is 4, the digits become "04" and the checksum covers those 4 bytes. For a payload of 120
    // bytes, len is 123, the digits read "23" and only 23 bytes are summed.
    std::string p = "000";
    p.append(payload);
    const std::size_t len = p.size();
    p[1] = static_cast<char>('0' + (len / 10) % 10);
    p[2] = static_cast<char>('0' + len % 10);
    const auto counted = static_cast<std::uint8_t>(std::min<std::size_t>(len % 100, len));
    // The sum is taken while p[0] still holds the placeholder '0', so that byte counts in it.
    p[0] = static_cast<char>(board::checksum(bytes(p), counted));
    return p;
}

// A checksum byte that differs from `sum` and stays printable, so the log shows it plainly.
char spoiled(char sum) {
    // Adds one to the byte, but '~' (126) wraps round to a space (32), so the result never equals
    // the input.
    const int next = static_cast<unsigned char>(sum) + 1;
    return static_cast<char>(next > 126 ? 32 : next);
}

} // namespace

// Uses the monotonic clock, so changes to the wall clock do not move the board's timers.
board::Millis steadyMillis() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<board::Millis>(ms.count());
}

std::string Session::Reply::shaped() const {
    // With no packet, for a bad request with no planned answer, nothing is sent for it.
    if (!packet) {
        return {};
    }
    std::string p = *packet;
    if (badSum) {
        p[0] = spoiled(p[0]);
    }
    return p;
}

// Runs the accept-time actions against an empty reply. It returns false when one of them closed or
// reset the connection.
bool Session::open() {
    Reply none;
    bool answered = false;
    return runActions(plan_.at(kAtAccept), none, answered);
}

bool Session::receive(std::string_view bytes) {
    if (ended_) {
        return false;
    }
    // The bytes came in together; the board sees them all at the moment they arrived.
    const board::Millis now = clock_();
    // Runs the timers before the new bytes are added, so a half line that has already timed out is
    // logged and dropped first.
    expireHalfLine(now);
    for (const char c : bytes) {
        // pending_ keeps the raw bytes of the current line for the log, separately from the
        // board's own buffer.
        pending_ += c;
        std::uint8_t out[board::kMaxAnswerLine];
        const std::uint8_t n = board_.receive(static_cast<std::uint8_t>(c), now, out);
        if (board_.lastLine() == board::LineAssembler::kMore) {
            continue;
        }
        std::optional<std::string> packet;
        if (n > 0) {
            // n includes the trailing "\r\n". It is cut off so the reply can put its own ending
            // after the packet.
            packet.emplace(reinterpret_cast<const char*>(out), n - kLineEnd.size());
        }
        // The line is moved out and pending_ is cleared explicitly, because a moved-from string's
        // contents are unspecified.
        const std::string line = std::move(pending_);
        pending_.clear();
        if (!handleLine(line, std::move(packet))) {
            return false;
        }
    }
    return true;
}

void Session::tick() {
    if (!ended_) {
        expireHalfLine(clock_());
    }
}

void Session::expireHalfLine(board::Millis now) {
    // Logs a partial line only when the board reports that its time ran out and bytes are actually
    // waiting.
    if (board_.tick(now) && !pending_.empty()) {
        log_.rxPartial(pending_);
        pending_.clear();
    }
}

void Session::peerClosed() {
    if (ended_) {
        return;
    }
    if (!pending_.empty()) {
        log_.rxPartial(pending_);
        pending_.clear();
    }
    log_.eof();
}

void Session::finish() {
    if (ended_) {
        return;
    }
    ended_ = true;
    // closeOrderly sends the FIN before the log records the close.
    link_.closeOrderly();
    log_.close();
}

bool Session::handleLine(std::string_view line, std::optional<std::string> packet) {
    // Counted before the plan lookup, so the first line is request 1, matching fault indexes. Bad
    // requests count too.
    ++requests_;
    log_.rx(line);
    Reply reply;
    reply.packet = std::move(packet);
    if (!reply.packet) {
        log_.badRequest(line);
    }

    // The answer delay comes before any fault action, including a planned delay.
    if (answerDelayMs_ > 0 && !check(link_.pause(answerDelayMs_))) {
        return false;
    }
    bool answered = false;
    if (!runActions(plan_.at(requests_), reply, answered)) {
        return false;
    }
    if (answered) {
        return true;
    }
    std::string out = reply.shaped();
    if (reply.packet) {
        out += reply.ending;
    }
    for (const auto& extra : reply.extras) {
        out += extra;
        out += kLineEnd;
    }
    // For a bad request with no answer and no extras, nothing at all is sent.
    if (out.empty()) {
        return true;
    }
    return check(sendSegmented(out, reply.segment, reply.gapMs));
}

// Actions run in the order given, and later ones overwrite earlier settings. For example, "lf"
// then "cr" leaves "\r", and a second answer replaces the first.
bool Session::runActions(const std::vector<Action>& actions, Reply& reply, bool& answered) {
    using Kind = Action::Kind;
    for (const auto& a : actions) {
        switch (a.kind) {
        case Kind::Delay:
            if (!check(link_.pause(a.count))) {
                return false;
            }
            break;
        case Kind::Answer:
            reply.packet = packetFor(a.text);
            break;
        case Kind::BadSum:
            reply.badSum = true;
            break;
        case Kind::Lf:
            reply.ending = "\n";
            break;
        case Kind::Cr:
            reply.ending = "\r";
            break;
        case Kind::Split:
            reply.segment = a.count;
            reply.gapMs = a.gapMs;
            break;
        case Kind::Extra:
            reply.extras.push_back(a.text);
            break;
        case Kind::Raw:
            answered = true;
            if (!a.text.empty() && !check(sendLogged(a.text))) {
                return false;
            }
            break;
        case Kind::Flood:
            answered = true;
            if (!check(stream("flood", {}, a.count, {}))) {
                return false;
            }
            break;
        case Kind::BigLine: {
            answered = true;
            // The head is the reply as shaped by the actions before this one, so a badsum given
            // after bigline does not affect it.
            const std::string head = reply.shaped();
            // With count 1000 and a 7-byte head, 993 filler bytes follow. The line is then count
            // bytes before its ending, unless the head alone is longer.
            const std::uint64_t filler = a.count > head.size() ? a.count - head.size() : 0;
            if (!check(stream("bigline", head, filler, reply.ending))) {
                return false;
            }
            break;
        }
        case Kind::Silent:
            answered = true;
            break;
        // finish() sets ended_, closes orderly and logs the close.
        case Kind::Close:
            finish();
            return false;
        case Kind::Reset:
            // Setting ended_ first makes the later finish() from the server do nothing, so the
            // aborted socket is not closed a second time.
            ended_ = true;
            link_.abort();
            log_.reset();
            return false;
        }
    }
    return true;
}

// A stop logs no lost connection, while a vanished peer logs the link's last error. Both end the
// session.
bool Session::check(IoStatus status) {
    switch (status) {
    case IoStatus::Ok:
        return true;
    case IoStatus::PeerGone:
        log_.lost(link_.lastError());
        finish();
        return false;
    case IoStatus::Stopped:
        finish();
        return false;
    }
    // Reached only for a value outside the enum.
    return false;
}

IoStatus Session::sendLogged(std::string_view bytes) {
    log_.tx(bytes);
    return link_.send(bytes);
}

IoStatus Session::sendSegmented(std::string_view bytes, std::uint64_t segment,
                                std::uint64_t gapMs) {
    if (segment == 0) {
        return sendLogged(bytes);
    }
    // For 10 bytes with segment 4, this sends 4, 4 and 2 bytes, with a pause before the second and
    // third pieces.
    for (std::size_t at = 0; at < bytes.size(); at += segment) {
        if (at > 0) {
            if (const auto s = link_.pause(gapMs); s != IoStatus::Ok) {
                return s;
            }
        }
        if (const auto s = sendLogged(bytes.substr(at, segment)); s != IoStatus::Ok) {
            return s;
        }
    }
    return IoStatus::Ok;
}

// Sends the head, then filler 'A's, then the tail, in chunks of about kChunk bytes, and logs only
// their total rather than the bytes themselves. The head rides in the first chunk and the tail in
// the last, so those chunks may exceed kChunk.
IoStatus Session::stream(std::string_view what, std::string_view head, std::uint64_t filler,
                         std::string_view tail) {
    static const std::string kFiller(kChunk, 'A');
    std::uint64_t sent = 0;
    IoStatus status = IoStatus::Ok;
    std::string chunk;
    chunk.reserve(kChunk + head.size() + tail.size());
    chunk.assign(head);
    for (;;) {
        // Room is zero when the head alone fills a chunk. That first chunk then carries the head
        // only.
        const auto room = kChunk > chunk.size() ? kChunk - chunk.size() : 0;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(filler, room));
        chunk.append(kFiller, 0, take);
        filler -= take;
        if (filler == 0) {
            chunk.append(tail);
        }
        // Empty only when the head, the remaining filler and the tail are all empty.
        if (!chunk.empty()) {
            status = link_.send(chunk);
            if (status != IoStatus::Ok) {
                break;
            }
            sent += chunk.size();
        }
        if (filler == 0) {
            break;
        }
        chunk.clear();
    }
    // Logged even after a failed send, with the bytes of the chunks sent before it.
    log_.txBulk(what, sent);
    return status;
}

} // namespace boardsim
