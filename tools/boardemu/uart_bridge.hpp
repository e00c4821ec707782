// A TCP-to-serial bridge on the board's UART, as socat or ser2net would be on a real board.
#pragma once

#include "bridge.hpp"
#include "emulator.hpp"
#include "irq_hook.hpp"

#include <cstdint>

namespace boardemu {

class UartBridge final : public Bridge {
public:
    // Bytes on the line at 115200 baud, 11 bit times each as simavr counts them.
    static constexpr std::uint64_t kCyclesPerByte = Emulator::kFrequency * 11 / 115200;

    explicit UartBridge(Emulator& emu);

    void peerOpened(const PeerAddress& peer) override;
    void peerClosed(PeerEnd how) override;
    std::size_t toBoard(std::string_view bytes) override;
    bool ready() const override { return !full_; }
    std::string fromBoard() override;
    void boardSleeping() override;

private:
    void sent(std::uint8_t byte);

    Emulator& emu_;
    avr_irq_t* input_;
    // Set while simavr's receive queue is full; bytes then wait on the host's side.
    bool full_ = false;
    bool connected_ = false;
    // What the board sent since the last write to the monitor, and when its last byte went.
    std::string pending_;
    std::uint64_t lastByte_ = 0;
    bool asleep_ = false;
    IrqHook output_;
    IrqHook xon_;
    IrqHook xoff_;
};

} // namespace boardemu
