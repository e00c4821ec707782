// A TCP-to-serial bridge on the board's UART, as socat or ser2net would be on a real board, and
// the serial line between them: no byte crosses it, either way, sooner than the line's rate lets
// it (10 bit times for 8N1 at the rate the firmware set).
#pragma once

#include "bridge.hpp"
#include "emulator.hpp"

#include <cstdint>
#include <deque>
#include <utility>

namespace boardemu {

class UartBridge final : public Bridge {
public:
    // The monitor's bytes that wait for the line on this side; more wait in the host.
    static constexpr std::size_t kLineQueue = 64;

    // With autoResetCycles > 0, every new connection resets the processor, and it runs nothing
    // (and what arrives is lost) for that many cycles, as a bootloader started by DTR.
    explicit UartBridge(Emulator& emu, std::uint64_t autoResetCycles = 0);

    void peerOpened(const PeerAddress& peer) override;
    void peerClosed(PeerEnd how) override;
    std::size_t toBoard(std::string_view bytes) override;
    bool ready() const override { return line_.size() < kLineQueue; }
    std::string fromBoard() override;
    void boardSleeping() override;

    // One byte's time on the line in processor cycles: start, data, parity and stop bits at the
    // rate in the firmware's UBRR0 and U2X0.
    std::uint64_t byteCycles() const { return emu_.uartByteCycles(); }

private:
    struct Waiting {
        std::uint64_t arrived; // the cycle it reached the bridge
        std::uint8_t byte;
    };

    void pump();
    void schedulePump(std::uint64_t inCycles);
    void sent(std::uint8_t byte);

    Emulator& emu_;
    std::uint64_t autoResetCycles_;
    bool connected_ = false;
    // The monitor's bytes not yet on the line, and when the line is free for the next start bit.
    std::deque<Waiting> line_;
    std::uint64_t rxFree_ = 0;
    // What the board sent since the last write to the monitor: when its last byte was written,
    // and when that byte has left the line.
    std::string pending_;
    std::uint64_t lastByte_ = 0;
    std::uint64_t txDone_ = 0;
    bool asleep_ = false;
    Emulator::Hook output_;
    Emulator::Hook xon_;
    Emulator::Hook pumpTimer_;
    // Only there so that a sleeping board's emulation stops at the moment a byte has left the
    // line.
    Emulator::Hook wakeTimer_;
};

} // namespace boardemu
