#include "w5100_bridge.hpp"

namespace boardemu {

W5100Bridge::W5100Bridge(Emulator& emu, std::uint64_t readyAfterCycles)
    : emu_(emu), readyAt_(emu.cycle() + readyAfterCycles),
      // The byte the firmware shifted out; the chip's answer goes back in the same exchange, so
      // the firmware reads it from SPDR once SPIF is set.
      fromProcessor_(emu.onSpiSent([this](std::uint8_t byte) {
          if (!chip_.ready() && emu_.cycle() >= readyAt_) {
              chip_.setReady(true);
          }
          emu_.spiReceive(chip_.exchange(byte));
      })),
      chipSelect_(emu.onPin(kChipSelect, [this](bool high) { chip_.select(!high); })) {
    chip_.setReady(readyAfterCycles == 0);
    emu.spiAtClockRate();
}

void W5100Bridge::peerClosed(PeerEnd how) {
    if (how == PeerEnd::Closed) {
        chip_.peerClosed();
    } else {
        chip_.peerReset();
    }
}

} // namespace boardemu
