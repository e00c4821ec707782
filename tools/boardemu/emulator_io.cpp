// The Emulator's hooks and the peripherals the bridges use: every callback simavr makes into
// boardemu, and every register of simavr's peripherals that boardemu reads or rewrites.
#include "emulator_io.hpp"
#include "emulator.hpp"

#include <simavr/avr_ioport.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstdio>

namespace boardemu {

namespace {

void irqThunk(avr_irq_t*, std::uint32_t value, void* param) {
    const auto* r = static_cast<Emulator::Record*>(param);
    if (r->fn) {
        r->fn(value);
    }
}

avr_cycle_count_t timerThunk(avr_t*, avr_cycle_count_t, void* param) {
    const auto* r = static_cast<Emulator::Record*>(param);
    if (r->fn) {
        r->fn(0);
    }
    return 0;
}

void ioWriteThunk(avr_t*, avr_io_addr_t, std::uint8_t value, void* param) {
    const auto* r = static_cast<Emulator::Record*>(param);
    if (r->fn) {
        r->fn(value);
    }
}

} // namespace

Emulator::Hook& Emulator::Hook::operator=(Hook&& other) noexcept {
    if (this != &other) {
        disarm();
        record_ = std::move(other.record_);
    }
    return *this;
}

void Emulator::Hook::after(std::uint64_t cycles) const {
    if (record_ && record_->avr != nullptr) {
        avr_cycle_timer_register(record_->avr, std::max<std::uint64_t>(cycles, 1), &timerThunk,
                                 record_.get());
    }
}

void Emulator::Hook::disarm() {
    if (!record_) {
        return;
    }
    if (record_->avr != nullptr) {
        if (record_->irq != nullptr) {
            avr_irq_unregister_notify(record_->irq, &irqThunk, record_.get());
        } else if (record_->timer) {
            avr_cycle_timer_cancel(record_->avr, &timerThunk, record_.get());
        }
    }
    // A register-write callback cannot be taken back from simavr: its record stays, empty.
    record_->fn = nullptr;
    record_.reset();
}

Emulator::Hook Emulator::keep(std::shared_ptr<Record> record) {
    records_.push_back(record);
    return Hook(std::move(record));
}

Emulator::Hook Emulator::onIrq(avr_irq_t* irq, std::function<void(std::uint32_t)> fn) {
    auto r = std::make_shared<Record>(Record{avr_, irq, std::move(fn), false});
    avr_irq_register_notify(irq, &irqThunk, r.get());
    return keep(std::move(r));
}

Emulator::Hook Emulator::onWrite(std::uint16_t address, std::function<void(std::uint8_t)> fn) {
    auto r = std::make_shared<Record>(
        Record{avr_, nullptr,
               [fn = std::move(fn)](std::uint32_t v) { fn(static_cast<std::uint8_t>(v)); }, false});
    avr_register_io_write(avr_, address, &ioWriteThunk, r.get());
    return keep(std::move(r));
}

Emulator::Hook Emulator::onPin(Pin pin, std::function<void(bool high)> fn) {
    return onIrq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(pin.port), pin.bit),
                 [fn = std::move(fn)](std::uint32_t level) { fn(level != 0); });
}

Emulator::Hook Emulator::timer(std::function<void()> fn) {
    return keep(std::make_shared<Record>(
        Record{avr_, nullptr, [fn = std::move(fn)](std::uint32_t) { fn(); }, true}));
}

// --- UART0 ---

Emulator::Hook Emulator::onUartSent(std::function<void(std::uint8_t)> fn) {
    return onIrq(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                 [fn = std::move(fn)](std::uint32_t byte) { fn(static_cast<std::uint8_t>(byte)); });
}

// The receiver raises XON with 1 when the firmware has read its last byte.
Emulator::Hook Emulator::onUartReady(std::function<void()> fn) {
    return onIrq(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                 [fn = std::move(fn)](std::uint32_t on) {
                     if (on != 0) {
                         fn();
                     }
                 });
}

void Emulator::uartReceive(std::uint8_t byte) {
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT), byte);
}

bool Emulator::uartReceiverEmpty() const {
    return io_->uart->input.read == io_->uart->input.write;
}

std::uint64_t Emulator::uartByteCycles() const {
    const avr_uart_t* uart = io_->uart;
    const std::uint64_t ubrr = avr_regbit_get(avr_, uart->ubrrl) |
                               static_cast<std::uint64_t>(avr_regbit_get(avr_, uart->ubrrh)) << 8;
    const std::uint64_t bit = (ubrr + 1) * (avr_regbit_get(avr_, uart->u2x) ? 8 : 16);
    static constexpr int kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};
    const unsigned size =
        avr_regbit_get(avr_, uart->ucsz) | (avr_regbit_get(avr_, uart->ucsz2) << 2);
    // UPM0[1:0] (bits 5:4 of UCSR0C): a parity bit when set.
    const bool parity = uart->r_ucsrc != 0 && (avr_->data[uart->r_ucsrc] & 0x30) != 0;
    const std::uint64_t bits =
        1 + kDataBits[size & 7] + (parity ? 1 : 0) + 1 + avr_regbit_get(avr_, uart->usbs);
    return bit * bits;
}

// Two of simavr's habits go: printing the UART's lines on its own standard output, and sleeping
// the host thread whenever the firmware reads the status register in a loop (which the firmware
// does while it waits to send, and which would stall the pacing by milliseconds). A reset brings
// them back.
void Emulator::quietUart() {
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

// --- SPI ---

Emulator::Hook Emulator::onSpiSent(std::function<void(std::uint8_t)> fn) {
    return onIrq(avr_io_getirq(avr_, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT),
                 [fn = std::move(fn)](std::uint32_t byte) { fn(static_cast<std::uint8_t>(byte)); });
}

void Emulator::spiReceive(std::uint8_t byte) {
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_INPUT), byte);
}

std::uint64_t Emulator::spiByteCycles() const {
    // SPR1:SPR0 choose the clock divider; SPI2X halves it.
    static constexpr std::uint64_t kDivider[4] = {4, 16, 64, 128};
    const avr_spi_t* spi = io_->spi;
    const unsigned spr = avr_regbit_get(avr_, spi->spr[0]) | avr_regbit_get(avr_, spi->spr[1]) << 1;
    const std::uint64_t divider = kDivider[spr] >> (avr_regbit_get(avr_, spi->spr[2]) ? 1 : 0);
    return 8 * divider;
}

// simavr 1.6 finishes every SPI byte 100 µs after the write to SPDR, whatever the clock: 1600
// cycles, where the firmware's 8 MHz clock takes 16, and a firmware that polls a chip would run a
// hundred times slower than on the board. The SPI's own write has just set that timer; it is
// moved to the byte's real time. Its function is simavr's own and not exported, so it is found in
// the timer queue by its parameter, the SPI. A simavr that sets no such timer is said once.
void Emulator::spiAtClockRate() {
    if (spiRate_.armed()) {
        return;
    }
    // Registered after the SPI's own write of SPDR, so it runs after it.
    spiRate_ = onWrite(io_->spi->r_spdr, [this](std::uint8_t) {
        for (avr_cycle_timer_slot_t* t = avr_->cycle_timers.timer; t != nullptr; t = t->next) {
            if (t->param == io_->spi) {
                const avr_cycle_timer_t done = t->timer;
                avr_cycle_timer_cancel(avr_, done, io_->spi);
                avr_cycle_timer_register(avr_, spiByteCycles(), done, io_->spi);
                return;
            }
        }
        if (!spiTimerMissed_) {
            spiTimerMissed_ = true;
            std::fprintf(stderr, "boardemu: warning: simavr set no timer for an SPI byte, so "
                                 "nothing was adjusted: the SPI keeps simavr's own pace (this "
                                 "emulator was made for simavr 1.6)\n");
        }
    });
}

} // namespace boardemu
