// The W5100 Ethernet chip as the board's link: socket 0 as a TCP server, one connection at a
// time. Plain code with no register access, like board.hpp: the chip is reached through a Bus
// class supplied by the caller (SPI on the board, a register file in the host's unit tests), so
// the same file builds with avr-g++ (C++14) and with the host's g++ (C++20).
//   Bus::read(address) and Bus::write(address, value) access one byte of the chip;
//   Bus::pause() waits about 100 µs (used only while the chip resets).
// Every wait on the chip is bounded, so a dead or missing chip slows the loop but never stops it
// (the firmware's watchdog fires after 2 s).
// The server never trusts the chip to be what it was: it brings the chip up only once it answers
// as a chip fresh from its reset, and only listens once the addresses read back as written (a chip
// still in its reset takes no write, and one that has reset since has lost them and would listen
// at 0.0.0.0). A connection that brings no valid request for kIdleCloseMs is closed: a monitor
// whose machine lost power or whose cable was pulled never closes it, and the one socket would
// stay taken for ever.
#pragma once

#include <stdint.h>

namespace w5100 {

// Common registers.
const uint16_t kMode = 0x0000; // MR; bit 7 is the software reset, cleared by the chip when done
const uint16_t kGateway = 0x0001;
const uint16_t kSubnet = 0x0005;
const uint16_t kMac = 0x0009;
const uint16_t kIp = 0x000F;
const uint16_t kRetryTime = 0x0017; // RTR, high byte first
const uint8_t kModeReset = 0x80;
// RTR after a reset (200 ms in units of 100 µs). This driver never changes it, so a chip that reads
// anything else has not come out of its reset (or is not there).
const uint16_t kRetryTimeReset = 2000;
// GAR, SUBR, SHAR and SIPR follow one another from kGateway.
const uint8_t kAddressBytes = 18;

// Socket 0's registers; 16-bit ones are high byte first.
const uint16_t kSocketMode = 0x0400; // Sn_MR
const uint16_t kCommand = 0x0401;    // Sn_CR; reads 0 once the chip has taken a command
const uint16_t kInterrupt = 0x0402;  // Sn_IR; write 1s to clear
const uint16_t kStatus = 0x0403;     // Sn_SR
const uint16_t kPort = 0x0404;       // Sn_PORT
const uint16_t kTxFree = 0x0420;     // Sn_TX_FSR
const uint16_t kTxWrite = 0x0424;    // Sn_TX_WR
const uint16_t kRxReceived = 0x0426; // Sn_RX_RSR
const uint16_t kRxRead = 0x0428;     // Sn_RX_RD
const uint8_t kProtocolTcp = 0x01;

// Socket 0's buffers with the chip's reset sizes (2 KiB each). The pointer registers run freely
// over 16 bits; the byte for pointer p is at base + (p & kBufferMask).
const uint16_t kTxBase = 0x4000;
const uint16_t kRxBase = 0x6000;
const uint16_t kBufferMask = 0x07FF;

enum Command : uint8_t {
    kOpen = 0x01,
    kListen = 0x02,
    kDisconnect = 0x08,
    kClose = 0x10,
    kSend = 0x20,
    kReceive = 0x40,
};

enum Status : uint8_t {
    kClosed = 0x00,
    kInit = 0x13,
    kListening = 0x14,
    kSynReceived = 0x16,
    kEstablished = 0x17,
    kFinWait = 0x18,
    kClosing = 0x1A,
    kTimeWait = 0x1B,
    kCloseWait = 0x1C,
    kLastAck = 0x1D,
};

// How often a register is read while waiting for the chip: a command to be taken, two equal
// readings of a size register, room in the send buffer. The chip answers within a few reads.
const uint8_t kMaxPolls = 200;
// Pauses of about 100 µs while the chip resets: 20 ms at the most.
const uint8_t kMaxResetPauses = 200;
// A connection with no valid request (no answer sent) for this long is closed and the socket
// listens again. A live monitor asks every second or so; this is past the LED's 5 s safety and
// leaves a stalled monitor several cycles before it is given up.
const uint16_t kIdleCloseMs = 8000;

// The chip's address of the byte for pointer value `pointer` in the buffer at `base`.
inline uint16_t bufferAddress(uint16_t base, uint16_t pointer) {
    return static_cast<uint16_t>(base + (pointer & kBufferMask));
}

struct Settings {
    uint8_t mac[6];
    uint8_t ip[4];
    uint8_t gateway[4];
    uint8_t subnet[4];
    uint16_t port;
};

template <class Bus> class Server {
public:
    Server(Bus& bus, const Settings& settings)
        : bus_(bus), settings_(settings), up_(false), connected_(false), mayFill_(false), now_(0),
          heard_(0), next_(0), count_(0) {}

    // Resets the chip, waits a little for it, gives it the addresses and listens. A chip that is
    // not ready by then is brought up by poll() once it is.
    void begin() {
        bus_.write(kMode, kModeReset);
        for (uint8_t i = 0; i < kMaxResetPauses && !ready(); ++i) {
            bus_.pause();
        }
        bringUp();
    }

    // Follows the socket's status at `now` (milliseconds, wrapping); true when a connection has
    // come since the last call (the board logic then starts afresh). Call it every millisecond or
    // so: it also brings the chip up and closes a silent connection.
    bool poll(uint16_t now) {
        now_ = now;
        if (!up_) {
            bringUp();
            return false;
        }
        mayFill_ = true;
        const uint8_t status = bus_.read(kStatus);
        switch (status) {
        case kEstablished:
        case kCloseWait:
            if (!connected_) {
                connected_ = true;
                heard_ = now;
                next_ = count_ = 0;
                return true;
            }
            if (static_cast<uint16_t>(now - heard_) >= kIdleCloseMs) {
                listen();
                return false;
            }
            // The peer has closed its side. What it sent before is read and answered first (a
            // peer may still read after closing its side); then the connection is ended.
            if (status == kCloseWait && next_ == count_ && stableRead16(kRxReceived) == 0) {
                command(kDisconnect);
                connected_ = false;
            }
            return false;
        case kListening:
        case kSynReceived:
        case kFinWait:
        case kClosing:
        case kTimeWait:
        case kLastAck:
            // Waiting for a peer, or for the chip to finish closing.
            return false;
        default:
            // Closed (by a reset from the peer, a time-out or our DISCON), stuck in INIT, or a
            // status this server never asks for: start again.
            listen();
            return false;
        }
    }

    // The next byte received on the connection; false when none is waiting. Bytes are taken from
    // the chip a few dozen at a time, and once between two poll() calls: a peer that sends without
    // pause (or a chip that always reports data) cannot keep the loop from its timers and its
    // watchdog; the rest waits in the chip for the next round.
    bool read(uint8_t& byte) {
        if (next_ == count_ && !fill()) {
            return false;
        }
        byte = received_[next_++];
        return true;
    }

    // Sends bytes on the connection. Nothing is sent without one, and an answer is dropped when
    // the send buffer stays full (a peer that sends and never reads). The board answers valid
    // requests only, so an answer is what shows the monitor alive.
    void write(const uint8_t* bytes, uint8_t n) {
        if (!connected_) {
            return;
        }
        heard_ = now_;
        uint8_t tries = 0;
        while (stableRead16(kTxFree) < n) {
            if (++tries == kMaxPolls) {
                return;
            }
        }
        const uint16_t at = read16(kTxWrite);
        for (uint8_t i = 0; i < n; ++i) {
            bus_.write(bufferAddress(kTxBase, static_cast<uint16_t>(at + i)), bytes[i]);
        }
        write16(kTxWrite, static_cast<uint16_t>(at + n));
        command(kSend);
    }

    // True when no byte taken from the chip waits to be read (more may wait in the chip until the
    // next poll()).
    bool idle() const { return next_ == count_; }

    // The chip has its addresses and the server is running (or trying to listen).
    bool up() const { return up_; }

private:
    // A chip out of its reset reads MR's reset bit clear and RTR at its reset value; one still in
    // its reset answers nothing (a line that reads 0x00 or 0xFF throughout).
    bool ready() {
        return (bus_.read(kMode) & kModeReset) == 0 && read16(kRetryTime) == kRetryTimeReset;
    }

    // Once the chip is ready: the addresses, read back, then the server. Bounded work, retried by
    // the next poll() while the chip is not ready or the addresses do not hold.
    void bringUp() {
        if (!ready()) {
            return;
        }
        writeBytes(kGateway, settings_.gateway, 4);
        writeBytes(kSubnet, settings_.subnet, 4);
        writeBytes(kMac, settings_.mac, 6);
        writeBytes(kIp, settings_.ip, 4);
        if (!addressesHold()) {
            return;
        }
        up_ = true;
        listen();
    }

    uint8_t addressByte(uint8_t i) const {
        return i < 4    ? settings_.gateway[i]
               : i < 8  ? settings_.subnet[i - 4]
               : i < 14 ? settings_.mac[i - 8]
                        : settings_.ip[i - 14];
    }

    bool addressesHold() {
        for (uint8_t i = 0; i < kAddressBytes; ++i) {
            if (bus_.read(static_cast<uint16_t>(kGateway + i)) != addressByte(i)) {
                return false;
            }
        }
        return true;
    }

    // Closes the socket whatever its state and opens it again as a TCP server on the port, once
    // the chip is seen to hold its addresses still; if it does not, it is reset and brought up
    // again.
    void listen() {
        connected_ = false;
        next_ = count_ = 0;
        command(kClose);
        if (!addressesHold()) {
            up_ = false;
            bus_.write(kMode, kModeReset);
            return;
        }
        bus_.write(kInterrupt, 0xFF);
        bus_.write(kSocketMode, kProtocolTcp);
        write16(kPort, settings_.port);
        command(kOpen);
        // When the chip did not reach INIT the next poll() finds the socket closed and tries
        // again.
        if (bus_.read(kStatus) == kInit) {
            command(kListen);
        }
    }

    // Takes what the chip has received, up to the buffer's size; false when there is nothing.
    bool fill() {
        if (!connected_ || !mayFill_) {
            return false;
        }
        mayFill_ = false;
        const uint16_t waiting = stableRead16(kRxReceived);
        if (waiting == 0) {
            return false;
        }
        const uint8_t n = waiting < sizeof received_ ? static_cast<uint8_t>(waiting)
                                                     : static_cast<uint8_t>(sizeof received_);
        const uint16_t at = read16(kRxRead);
        for (uint8_t i = 0; i < n; ++i) {
            received_[i] = bus_.read(bufferAddress(kRxBase, static_cast<uint16_t>(at + i)));
        }
        write16(kRxRead, static_cast<uint16_t>(at + n));
        command(kReceive);
        next_ = 0;
        count_ = n;
        return true;
    }

    // Gives the socket a command and waits until the chip has taken it.
    void command(uint8_t c) {
        bus_.write(kCommand, c);
        for (uint8_t i = 0; i < kMaxPolls && bus_.read(kCommand) != 0; ++i) {
        }
    }

    uint16_t read16(uint16_t address) {
        const uint8_t high = bus_.read(address);
        return static_cast<uint16_t>(high << 8 | bus_.read(static_cast<uint16_t>(address + 1)));
    }

    // A size register can change between its two byte reads: it is read until two readings
    // agree. 0 when they never do.
    uint16_t stableRead16(uint16_t address) {
        uint16_t last = read16(address);
        for (uint8_t i = 0; i < kMaxPolls; ++i) {
            const uint16_t now = read16(address);
            if (now == last) {
                return now;
            }
            last = now;
        }
        return 0;
    }

    void write16(uint16_t address, uint16_t value) {
        bus_.write(address, static_cast<uint8_t>(value >> 8));
        bus_.write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value));
    }

    void writeBytes(uint16_t address, const uint8_t* bytes, uint8_t n) {
        for (uint8_t i = 0; i < n; ++i) {
            bus_.write(static_cast<uint16_t>(address + i), bytes[i]);
        }
    }

    Bus& bus_;
    const Settings& settings_;
    // The chip has taken the addresses; until then poll() only tries to bring it up.
    bool up_;
    // The socket holds a connection this server has reported.
    bool connected_;
    // read() may take bytes from the chip: set by poll(), cleared by taking them.
    bool mayFill_;
    // The time of the last poll(), and of the connection's start or its last answer.
    uint16_t now_;
    uint16_t heard_;
    // Bytes taken from the chip: received_[next_ .. count_) are not read yet.
    uint8_t received_[32];
    uint8_t next_;
    uint8_t count_;
};

} // namespace w5100
