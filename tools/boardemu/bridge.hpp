// What carries the monitor's bytes between the host's TCP connection and the emulated board. The
// UART bridge plays a serial-to-TCP bridge on the board's UART; the W5100 bridge is the Ethernet
// chip on the SPI pins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace boardemu {

// The monitor's end of the connection; an IPv6 peer that is not IPv4-mapped shows as 0.0.0.0.
struct PeerAddress {
    std::array<std::uint8_t, 4> ipv4{};
    std::uint16_t port = 0;
};

// How the monitor's side ended: it closed (FIN), or the connection was reset or lost.
enum class PeerEnd { Closed, Reset };

// What the board asks of the connection: nothing, a graceful close, or a reset.
enum class Hangup { None, Close, Abort };

class Bridge {
public:
    virtual ~Bridge() = default;

    // Whether a waiting connection may be accepted now.
    virtual bool accepting() const { return true; }
    // A monitor connected, or its connection ended. After PeerEnd::Closed a bridge that
    // keepsInputAfterClose() may still send; the host closes the connection when hangup() asks.
    virtual void peerOpened(const PeerAddress& peer) = 0;
    virtual void peerClosed(PeerEnd how) = 0;
    // Whether the bytes the monitor sent before it closed still reach the board (TCP keeps them;
    // a serial bridge drops them with the connection, and the connection with them).
    virtual bool keepsInputAfterClose() const { return false; }
    // Hands bytes from the monitor to the board; returns how many it took (the rest waits).
    virtual std::size_t toBoard(std::string_view bytes) = 0;
    // Whether toBoard() would take a byte now.
    virtual bool ready() const = 0;
    // Takes what the board has sent that is ready to go to the monitor as one write.
    virtual std::string fromBoard() = 0;
    // The board ended the connection; asked after each fromBoard(), cleared by asking.
    virtual Hangup hangup() { return Hangup::None; }
    // The board's processor went to sleep.
    virtual void boardSleeping() {}
};

} // namespace boardemu
