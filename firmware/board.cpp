/*
 * Checks and frames the protocol's packets and gathers request bytes into lines for the board
 * logic; LineAssembler keeps one line's bytes and hands each out once CR LF arrives.
 */
#include "board.hpp"

namespace board {

namespace {

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

} // namespace

uint8_t checksum(const uint8_t* packet, uint8_t len) {
    uint8_t x = 0;
    // Offset 0 holds the checksum itself, so the sum starts after it.
    for (uint8_t i = 1; i < len; ++i) {
        x ^= packet[i];
    }
    x &= 127;
    // Results under 32 get bit 5 set: 0x05 becomes 0x25, so the checksum never falls below 32.
    if (x < 32) {
        x |= 32;
    }
    return x;
}

int8_t decodeRequest(const uint8_t* line, uint8_t n) {
    if (n < 4 || !isDigit(line[1]) || !isDigit(line[2])) {
        return -1;
    }
    const uint8_t len = static_cast<uint8_t>((line[1] - '0') * 10 + (line[2] - '0'));
    // A length field shorter than the line is accepted; bytes past it are ignored.
    if (len < kMinPacketLen || len > kMaxPacketLen || len > n) {
        return -1;
    }
    if (line[0] != checksum(line, len)) {
        return -1;
    }
    // For "X041" the field says 4, so the payload is 1 byte.
    return static_cast<int8_t>(len - 3);
}

uint8_t frameLine(const uint8_t* payload, uint8_t n, uint8_t* out) {
    if (n > kMaxPacketLen - 3) {
        return 0;
    }
    const uint8_t len = static_cast<uint8_t>(n + 3);
    out[1] = static_cast<uint8_t>('0' + len / 10);
    out[2] = static_cast<uint8_t>('0' + len % 10);
    for (uint8_t i = 0; i < n; ++i) {
        out[3 + i] = payload[i];
    }
    // Written last because the checksum covers the length digits and the payload.
    out[0] = checksum(out, len);
    out[len] = '\r';
    out[len + 1] = '\n';
    return static_cast<uint8_t>(len + 2);
}

LineAssembler::Result LineAssembler::push(uint8_t byte, Millis now) {
    if (complete_) {
        // The line handed out last time is over; this byte starts the next one.
        clear();
    }
    lastByte_ = now;
    if (byte == '\n' && lastCr_) {
        // An over-long line is read to its CR LF before it is dropped, so its tail cannot pass as
        // a new line.
        if (overflow_) {
            clear();
            return kDropped;
        }
        // The CR before this LF is the buffer's last byte.
        --size_;
        complete_ = true;
        lastCr_ = false;
        return kLine;
    }
    if (size_ < sizeof buf_) {
        buf_[size_++] = byte;
    } else {
        overflow_ = true;
    }
    lastCr_ = byte == '\r';
    return kMore;
}

bool LineAssembler::expire(Millis now) {
    // Unsigned 16-bit difference keeps the counter's wrap harmless.
    if (empty() || static_cast<Millis>(now - lastByte_) < kHalfLineMs) {
        return false;
    }
    clear();
    return true;
}

void LineAssembler::clear() {
    size_ = 0;
    complete_ = false;
    overflow_ = false;
    lastCr_ = false;
}

} // namespace board
