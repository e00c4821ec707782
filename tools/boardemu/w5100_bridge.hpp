// The W5100 of an Ethernet shield on the emulated processor's SPI pins, chip select on D10 (PB2):
// the firmware talks to the chip model, and the chip's TCP socket is the host's connection.
#pragma once

#include "bridge.hpp"
#include "emulator.hpp"
#include "irq_hook.hpp"
#include "w5100.hpp"

#include <simavr/avr_spi.h>

#include <cstdint>

namespace boardemu {

class W5100Bridge final : public Bridge {
public:
    static constexpr Pin kChipSelect{'B', 2};

    // The chip ignores every access for its first `readyAfterCycles` cycles. Throws
    // boardtools::RuntimeFailure when simavr's processor has no SPI.
    explicit W5100Bridge(Emulator& emu, std::uint64_t readyAfterCycles = 0);

    bool accepting() const override { return chip_.listening(); }
    void peerOpened(const PeerAddress& peer) override { chip_.connect(peer.ipv4, peer.port); }
    void peerClosed(PeerEnd how) override;
    bool keepsInputAfterClose() const override { return true; }
    std::size_t toBoard(std::string_view bytes) override { return chip_.deliver(bytes); }
    bool ready() const override { return chip_.rxRoom() > 0; }
    std::string fromBoard() override { return chip_.takeSent(); }
    Hangup hangup() override { return chip_.takeHangup(); }

    // Whether the firmware has exchanged a whole frame with the chip.
    bool used() const { return chip_.used(); }
    const W5100& chip() const { return chip_; }
    // The SPI clock's time for one byte, in processor cycles, as the firmware has set it.
    std::uint64_t byteCycles() const;

private:
    static void dataWritten(avr_t* avr, avr_io_addr_t addr, std::uint8_t value, void* param);

    avr_t* avr_;
    avr_spi_t* spi_;
    W5100 chip_;
    std::uint64_t readyAt_;
    avr_irq_t* toProcessor_;
    IrqHook fromProcessor_;
    IrqHook chipSelect_;
};

} // namespace boardemu
