// The W5100 of an Ethernet shield on the emulated processor's SPI pins, chip select on D10 (PB2):
// the firmware talks to the chip model, and the chip's TCP socket is the host's connection.
#pragma once

#include "bridge.hpp"
#include "emulator.hpp"
#include "w5100.hpp"

#include <cstdint>

namespace boardemu {

class W5100Bridge final : public Bridge {
public:
    static constexpr Pin kChipSelect{'B', 2};

    // The chip ignores every access for its first `readyAfterCycles` cycles.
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
    std::uint64_t byteCycles() const { return emu_.spiByteCycles(); }

private:
    Emulator& emu_;
    W5100 chip_;
    std::uint64_t readyAt_;
    Emulator::Hook fromProcessor_;
    Emulator::Hook chipSelect_;
};

} // namespace boardemu
