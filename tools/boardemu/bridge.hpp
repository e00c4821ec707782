// What carries the monitor's bytes between the host's TCP connection and the emulated board. The
// UART bridge plays a serial-to-TCP bridge on the board's UART; a network chip model on the SPI
// pins is another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace boardemu {

class Bridge {
public:
    virtual ~Bridge() = default;

    // Whether a waiting connection may be accepted now.
    virtual bool accepting() const { return true; }
    // A monitor connected, or its connection ended (either side closed it).
    virtual void peerOpened() = 0;
    virtual void peerClosed() = 0;
    // Hands bytes from the monitor to the board; returns how many it took (the rest waits).
    virtual std::size_t toBoard(std::string_view bytes) = 0;
    // Whether toBoard() would take a byte now.
    virtual bool ready() const = 0;
    // Takes what the board has sent that is ready to go to the monitor as one write.
    virtual std::string fromBoard() = 0;
    // The board's processor went to sleep.
    virtual void boardSleeping() {}
};

} // namespace boardemu
