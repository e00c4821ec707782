#include "uart_bridge.hpp"

#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>

namespace boardemu {

namespace {

avr_irq_t* uartIrq(Emulator& emu, int which) {
    return avr_io_getirq(emu.avr(), AVR_IOCTL_UART_GETIRQ('0'), which);
}

} // namespace

UartBridge::UartBridge(Emulator& emu)
    : emu_(emu), input_(uartIrq(emu, UART_IRQ_INPUT)),
      output_(uartIrq(emu, UART_IRQ_OUTPUT),
              [this](std::uint32_t byte) { sent(static_cast<std::uint8_t>(byte)); }),
      // XOFF carries 1 when the queue fills and 0 when it has room; XON carries 1 with room.
      xon_(uartIrq(emu, UART_IRQ_OUT_XON),
           [this](std::uint32_t on) {
               if (on != 0) {
                   full_ = false;
               }
           }),
      xoff_(uartIrq(emu, UART_IRQ_OUT_XOFF), [this](std::uint32_t on) { full_ = on != 0; }) {
    // Two of simavr's habits go: printing the UART's lines on its own standard output, and
    // sleeping the host thread whenever the firmware reads the status register in a loop (which
    // the firmware does while it waits to send, and which would stall the pacing by milliseconds).
    std::uint32_t flags = 0;
    avr_ioctl(emu.avr(), AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

void UartBridge::peerOpened(const PeerAddress&) {
    connected_ = true;
    pending_.clear();
}

void UartBridge::peerClosed(PeerEnd) {
    connected_ = false;
    pending_.clear();
}

std::size_t UartBridge::toBoard(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !full_) {
        avr_raise_irq(input_, static_cast<std::uint8_t>(bytes[taken]));
        ++taken;
    }
    return taken;
}

void UartBridge::sent(std::uint8_t byte) {
    // With nobody connected the bytes go nowhere, as on a serial line with no bridge.
    if (!connected_) {
        return;
    }
    pending_ += static_cast<char>(byte);
    lastByte_ = emu_.cycle();
    asleep_ = false;
}

void UartBridge::boardSleeping() {
    asleep_ = !pending_.empty();
}

// The UART gives no sign of where a message ends: the bytes go out once the board has gone to
// sleep after them, or once the line has been idle for two byte times, so that an answer reaches
// the monitor in one piece rather than byte by byte.
std::string UartBridge::fromBoard() {
    if (pending_.empty() || (!asleep_ && emu_.cycle() - lastByte_ < 2 * kCyclesPerByte)) {
        return {};
    }
    asleep_ = false;
    std::string out;
    out.swap(pending_);
    return out;
}

} // namespace boardemu
