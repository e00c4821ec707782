#include "uart_bridge.hpp"

#include "common/errors.hpp"

#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstring>

namespace boardemu {

namespace {

avr_irq_t* uartIrq(Emulator& emu, int which) {
    return avr_io_getirq(emu.avr(), AVR_IOCTL_UART_GETIRQ('0'), which);
}

avr_uart_t* findUart(avr_t* avr) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::strcmp(io->kind, "uart") == 0) {
            auto* uart = reinterpret_cast<avr_uart_t*>(io); // the avr_io_t is its first member
            if (uart->name == '0') {
                return uart;
            }
        }
    }
    throw boardtools::RuntimeFailure("simavr's ATmega328P has no UART0 to bridge");
}

// Two of simavr's habits go: printing the UART's lines on its own standard output, and sleeping
// the host thread whenever the firmware reads the status register in a loop (which the firmware
// does while it waits to send, and which would stall the pacing by milliseconds).
void quietUart(avr_t* avr) {
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

} // namespace

UartBridge::UartBridge(Emulator& emu, std::uint64_t autoResetCycles)
    : emu_(emu), uart_(findUart(emu.avr())), input_(uartIrq(emu, UART_IRQ_INPUT)),
      autoResetCycles_(autoResetCycles),
      output_(uartIrq(emu, UART_IRQ_OUTPUT),
              [this](std::uint32_t byte) { sent(static_cast<std::uint8_t>(byte)); }),
      // The receiver raises XON with 1 when the firmware has read its last byte: the line may
      // carry the next one.
      xon_(uartIrq(emu, UART_IRQ_OUT_XON), [this](std::uint32_t on) {
          if (on != 0 && !line_.empty()) {
              schedulePump(1);
          }
      }) {
    quietUart(emu.avr());
    // Registered after simavr's own write of UBRR0L, so it runs after it: simavr counts a parity
    // bit that 8N1 does not have (11 bit times a byte); the byte time is set to the line's.
    avr_register_io_write(emu.avr(), uart_->ubrrl.reg, &UartBridge::rateWritten, this);
}

std::uint64_t UartBridge::byteCycles() const {
    avr_t* avr = emu_.avr();
    const std::uint64_t ubrr = avr_regbit_get(avr, uart_->ubrrl) |
                               static_cast<std::uint64_t>(avr_regbit_get(avr, uart_->ubrrh)) << 8;
    const std::uint64_t bit = (ubrr + 1) * (avr_regbit_get(avr, uart_->u2x) ? 8 : 16);
    static constexpr int kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};
    const unsigned size =
        avr_regbit_get(avr, uart_->ucsz) | (avr_regbit_get(avr, uart_->ucsz2) << 2);
    // UPM0[1:0] (bits 5:4 of UCSR0C): a parity bit when set.
    const bool parity = uart_->r_ucsrc != 0 && (avr->data[uart_->r_ucsrc] & 0x30) != 0;
    const std::uint64_t bits =
        1 + kDataBits[size & 7] + (parity ? 1 : 0) + 1 + avr_regbit_get(avr, uart_->usbs);
    return bit * bits;
}

void UartBridge::rateWritten(avr_t*, avr_io_addr_t, std::uint8_t, void* param) {
    auto* self = static_cast<UartBridge*>(param);
    self->uart_->cycles_per_byte = self->byteCycles();
}

void UartBridge::peerOpened(const PeerAddress&) {
    connected_ = true;
    pending_.clear();
    line_.clear();
    if (autoResetCycles_ > 0) {
        emu_.reset(autoResetCycles_);
        quietUart(emu_.avr());
        // The reset cleared every timer and the line is quiet.
        rxFree_ = 0;
        txDone_ = 0;
        asleep_ = false;
    }
}

void UartBridge::peerClosed(PeerEnd) {
    connected_ = false;
    pending_.clear();
    line_.clear();
}

std::size_t UartBridge::toBoard(std::string_view bytes) {
    const std::uint64_t at = emu_.arrivalCycle();
    if (at < emu_.heldUntil()) {
        // The processor is in its reset or its bootloader: nothing takes the bytes.
        return bytes.size();
    }
    std::size_t taken = 0;
    for (; taken < bytes.size() && line_.size() < kLineQueue; ++taken) {
        line_.push_back({at, static_cast<std::uint8_t>(bytes[taken])});
    }
    pump();
    return taken;
}

bool UartBridge::receiverEmpty() const {
    return uart_->input.read == uart_->input.write;
}

// Puts the next byte on the line once it has arrived, the line is free and the receiver has
// handed the last byte to the firmware. simavr's receiver holds a byte for one byte time before
// the firmware sees it, which is the byte's own time on the line. A receiver that stays full
// (the firmware not reading) holds the line back instead of losing bytes as the chip would.
void UartBridge::pump() {
    if (line_.empty()) {
        return;
    }
    const std::uint64_t now = emu_.cycle();
    const std::uint64_t start = std::max(line_.front().arrived, rxFree_);
    if (now < start) {
        schedulePump(start - now);
        return;
    }
    if (!receiverEmpty()) {
        schedulePump(byteCycles()); // XON normally comes sooner
        return;
    }
    const std::uint8_t byte = line_.front().byte;
    line_.pop_front();
    rxFree_ = now + byteCycles();
    avr_raise_irq(input_, byte);
    if (!line_.empty()) {
        schedulePump(rxFree_ - now);
    }
}

void UartBridge::schedulePump(std::uint64_t inCycles) {
    avr_cycle_timer_register(emu_.avr(), std::max<std::uint64_t>(inCycles, 1),
                             &UartBridge::pumpTimer, this);
}

avr_cycle_count_t UartBridge::pumpTimer(avr_t*, avr_cycle_count_t, void* param) {
    static_cast<UartBridge*>(param)->pump();
    return 0;
}

// Only there so that a sleeping board's emulation stops at the moment a byte has left the line.
avr_cycle_count_t UartBridge::wakeTimer(avr_t*, avr_cycle_count_t, void*) {
    return 0;
}

void UartBridge::sent(std::uint8_t byte) {
    // With nobody connected the bytes go nowhere, as on a serial line with no bridge.
    if (!connected_) {
        return;
    }
    const std::uint64_t now = emu_.cycle();
    txDone_ = std::max(now, txDone_) + byteCycles();
    pending_ += static_cast<char>(byte);
    lastByte_ = now;
    asleep_ = false;
    avr_cycle_timer_register(emu_.avr(), txDone_ - now, &UartBridge::wakeTimer, this);
}

void UartBridge::boardSleeping() {
    asleep_ = !pending_.empty();
}

// The UART gives no sign of where a message ends: the bytes go out once the board has gone to
// sleep after them, or once the line has been idle for two byte times, so that an answer reaches
// the monitor in one piece rather than byte by byte; and never before its last byte has left the
// line, on the wall clock too when paced.
std::string UartBridge::fromBoard() {
    const std::uint64_t now = emu_.cycle();
    if (pending_.empty() || now < txDone_ || (!asleep_ && now - lastByte_ < 2 * byteCycles()) ||
        (emu_.paced() && SteadyClock::now() < emu_.wallAt(txDone_))) {
        return {};
    }
    asleep_ = false;
    std::string out;
    out.swap(pending_);
    return out;
}

} // namespace boardemu
