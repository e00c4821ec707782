#include "w5100_bridge.hpp"

#include "common/errors.hpp"

#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_io.h>

#include <cstring>

namespace boardemu {

namespace {

avr_spi_t* findSpi(avr_t* avr) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::strcmp(io->kind, "spi") == 0) {
            return reinterpret_cast<avr_spi_t*>(io); // the avr_io_t is its first member
        }
    }
    throw boardtools::RuntimeFailure("simavr's ATmega328P has no SPI to attach the W5100 to");
}

avr_irq_t* spiIrq(avr_t* avr, int which) {
    return avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), which);
}

} // namespace

W5100Bridge::W5100Bridge(Emulator& emu, std::uint64_t readyAfterCycles)
    : avr_(emu.avr()), spi_(findSpi(avr_)), readyAt_(emu.cycle() + readyAfterCycles),
      toProcessor_(spiIrq(avr_, SPI_IRQ_INPUT)),
      // The byte the firmware shifted out; the chip's answer goes back in the same exchange, so
      // the firmware reads it from SPDR once SPIF is set.
      fromProcessor_(spiIrq(avr_, SPI_IRQ_OUTPUT),
                     [this](std::uint32_t byte) {
                         if (!chip_.ready() && avr_->cycle >= readyAt_) {
                             chip_.setReady(true);
                         }
                         avr_raise_irq(toProcessor_,
                                       chip_.exchange(static_cast<std::uint8_t>(byte)));
                     }),
      chipSelect_(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kChipSelect.port), kChipSelect.bit),
                  [this](std::uint32_t level) { chip_.select(level == 0); }) {
    chip_.setReady(readyAfterCycles == 0);
    // simavr shares a register's write among its callbacks in the order they came: this one
    // runs after the SPI's own.
    avr_register_io_write(avr_, spi_->r_spdr, &W5100Bridge::dataWritten, this);
}

// simavr 1.6 finishes every SPI byte 100 µs after the write to SPDR, whatever the clock: 1600
// cycles, where the firmware's 8 MHz clock takes 16, and a firmware that polls the chip would
// run a hundred times slower than on the board. The SPI's own write has just set that timer;
// it is moved to the byte's real time. Its function is simavr's own and not exported, so it is
// found in the timer queue by its parameter, the SPI.
void W5100Bridge::dataWritten(avr_t* avr, avr_io_addr_t, std::uint8_t, void* param) {
    auto* self = static_cast<W5100Bridge*>(param);
    for (avr_cycle_timer_slot_t* t = avr->cycle_timers.timer; t != nullptr; t = t->next) {
        if (t->param == self->spi_) {
            const avr_cycle_timer_t done = t->timer;
            avr_cycle_timer_cancel(avr, done, self->spi_);
            avr_cycle_timer_register(avr, self->byteCycles(), done, self->spi_);
            return;
        }
    }
}

std::uint64_t W5100Bridge::byteCycles() const {
    // SPR1:SPR0 choose the clock divider; SPI2X halves it.
    static constexpr std::uint64_t kDivider[4] = {4, 16, 64, 128};
    const unsigned spr = avr_regbit_get(avr_, spi_->spr[0]) | avr_regbit_get(avr_, spi_->spr[1])
                                                                  << 1;
    const std::uint64_t divider = kDivider[spr] >> (avr_regbit_get(avr_, spi_->spr[2]) ? 1 : 0);
    return 8 * divider;
}

void W5100Bridge::peerClosed(PeerEnd how) {
    if (how == PeerEnd::Closed) {
        chip_.peerClosed();
    } else {
        chip_.peerReset();
    }
}

} // namespace boardemu
