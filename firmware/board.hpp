// The board's side of the protocol, as plain code with no register access: request lines in,
// answer lines out, the pins reached through a small Pins class supplied by the caller. The same
// file builds for the ATmega328P (avr-g++, C++14, no standard library) and for the host (C++20),
// where boardsim serves it (with its planned faults on top) and the unit tests check it. Every
// buffer is a fixed array.
#pragma once

#include <stdint.h>

namespace board {

// Milliseconds from a free-running counter that wraps every 65.5 s. Intervals are measured by
// unsigned difference and are never longer than a few seconds, so the wrap does no harm.
typedef uint16_t Millis;

// The largest and smallest length field of a packet.
const uint8_t kMaxPacketLen = 20;
const uint8_t kMinPacketLen = 3;
// A request line (without its CR LF) longer than this is dropped whole. The monitor's requests
// are 4 bytes; a packet may be followed by bytes that its length field does not count.
const uint8_t kLineCapacity = kMaxPacketLen;
// Room for the longest answer line: a packet and its CR LF.
const uint8_t kMaxAnswerLine = kMaxPacketLen + 2;
// A half line is dropped after this much silence.
const Millis kHalfLineMs = 1000;
// With no valid request for this long the monitor is taken to be gone: the LED goes off.
const Millis kLedSafetyMs = 5000;

// XOR of the bytes at offsets 1 .. len-1, reduced to 7 bits and lifted to 32..127.
uint8_t checksum(const uint8_t* packet, uint8_t len);

// Checks a request line without its CR LF: at least 4 bytes, a length field of two digits from 3
// to 20 that does not reach past the line, and a matching checksum. Returns the payload's length
// (the payload starts at offset 3), or -1 for a line to be ignored.
int8_t decodeRequest(const uint8_t* line, uint8_t n);

// Frames a payload of at most 17 bytes as a packet followed by CR LF into out (room for
// kMaxAnswerLine bytes). Returns the number of bytes written, 0 for a payload too long.
uint8_t frameLine(const uint8_t* payload, uint8_t n, uint8_t* out);

// Collects the bytes of one line up to the pair CR LF (a lone CR or LF is an ordinary byte).
// A line longer than kLineCapacity is read to its end and dropped; a half line is dropped after
// kHalfLineMs without a byte.
class LineAssembler {
public:
    enum Result : uint8_t {
        kMore,    // the line goes on
        kLine,    // a line is complete: line() and size() hold it, without its CR LF
        kDropped, // a line too long for the buffer has ended and is gone
    };

    LineAssembler() : size_(0), complete_(false), overflow_(false), lastCr_(false), lastByte_(0) {}

    Result push(uint8_t byte, Millis now);
    // Drops a half line once kHalfLineMs have passed since its last byte; true when it did.
    bool expire(Millis now);
    // Forgets any half line.
    void clear();

    const uint8_t* line() const { return buf_; }
    uint8_t size() const { return size_; }
    // True when no half line is held (a complete line handed out counts as none).
    bool empty() const { return complete_ || (size_ == 0 && !overflow_); }

private:
    // The line's bytes and the CR that may end it.
    uint8_t buf_[kLineCapacity + 1];
    uint8_t size_;
    // The buffer holds a complete line, handed out by the last push.
    bool complete_;
    bool overflow_;
    bool lastCr_;
    Millis lastByte_;
};

// The answer payload to a request payload, written to answer (room for 2 bytes); returns its
// length, 0 for a request the board does not know (anything but one digit from 1 to 5). Reads
// or drives the pins that the request names; an LED request sets the LED before it is answered.
//   Pins::switchOn() and Pins::motion() return the readings; Pins::setLed(bool) drives the LED.
template <class Pins>
uint8_t respond(const uint8_t* payload, uint8_t n, Pins& pins, uint8_t* answer) {
    if (n != 1) {
        return 0;
    }
    const uint8_t code = payload[0];
    answer[0] = code;
    switch (code) {
    case '1':
        answer[1] = pins.switchOn() ? 'T' : 'F';
        return 2;
    case '2':
        answer[1] = pins.motion() ? 'T' : 'F';
        return 2;
    case '3':
        pins.setLed(true);
        return 1;
    case '4':
        pins.setLed(false);
        return 1;
    case '5':
        return 1;
    default:
        return 0;
    }
}

// One monitor connection's worth of board: bytes in, answer lines out, and the two timers.
template <class Pins> class Board {
public:
    explicit Board(Pins& pins)
        : pins_(pins), last_(LineAssembler::kMore), armed_(false), lastValid_(0) {}

    // Takes one byte from the monitor. When it completes a valid request, the request is carried
    // out, its answer line is written to out (room for kMaxAnswerLine bytes) and its size is
    // returned; otherwise 0 and nothing is to be sent.
    uint8_t receive(uint8_t byte, Millis now, uint8_t* out) {
        last_ = line_.push(byte, now);
        if (last_ != LineAssembler::kLine) {
            return 0;
        }
        const int8_t n = decodeRequest(line_.line(), line_.size());
        if (n < 0) {
            return 0;
        }
        uint8_t answer[2];
        const uint8_t size = respond(line_.line() + 3, static_cast<uint8_t>(n), pins_, answer);
        if (size == 0) {
            return 0;
        }
        armed_ = true;
        lastValid_ = now;
        return frameLine(answer, size, out);
    }

    // What the last byte given to receive() did to its line: kLine and kDropped end one, whether
    // or not it was answered.
    LineAssembler::Result lastLine() const { return last_; }

    // Lets time pass: drops a half line after a second of silence, and turns the LED off once
    // when no valid request has come for kLedSafetyMs. Call it often (at least every few seconds).
    // True when a half line was dropped.
    bool tick(Millis now) {
        const bool dropped = line_.expire(now);
        if (armed_ && static_cast<Millis>(now - lastValid_) >= kLedSafetyMs) {
            armed_ = false;
            pins_.setLed(false);
        }
        return dropped;
    }

    // A new connection replaces the old one: what was left of a line is forgotten.
    void restart() { line_.clear(); }

private:
    Pins& pins_;
    LineAssembler line_;
    LineAssembler::Result last_;
    bool armed_;
    Millis lastValid_;
};

} // namespace board
