#include "uart_bridge.hpp"

#include <algorithm>

namespace boardemu {

UartBridge::UartBridge(Emulator& emu, std::uint64_t autoResetCycles)
    : emu_(emu), autoResetCycles_(autoResetCycles),
      output_(emu.onUartSent([this](std::uint8_t byte) { sent(byte); })),
      // The line may carry the next byte once the firmware has read the last one.
      xon_(emu.onUartReady([this] {
          if (!line_.empty()) {
              schedulePump(1);
          }
      })),
      pumpTimer_(emu.timer([this] { pump(); })), wakeTimer_(emu.timer([] {})) {}

void UartBridge::peerOpened(const PeerAddress&) {
    connected_ = true;
    pending_.clear();
    line_.clear();
    if (autoResetCycles_ > 0) {
        emu_.reset(autoResetCycles_);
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
    if (!emu_.uartReceiverEmpty()) {
        schedulePump(byteCycles()); // XON normally comes sooner
        return;
    }
    const std::uint8_t byte = line_.front().byte;
    line_.pop_front();
    rxFree_ = now + byteCycles();
    emu_.uartReceive(byte);
    if (!line_.empty()) {
        schedulePump(rxFree_ - now);
    }
}

void UartBridge::schedulePump(std::uint64_t inCycles) {
    pumpTimer_.after(inCycles);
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
    wakeTimer_.after(txDone_ - now);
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
