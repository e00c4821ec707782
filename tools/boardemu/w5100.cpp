/*
 * Models the chip as one flat address space in mem_, driven byte by byte. exchange() gathers each
 * four-byte SPI frame and hands it to read() or write(). read() works out IR, Sn_CR, Sn_TX_FSR and
 * Sn_RX_RSR on the fly instead of storing them, and writes to Sn_CR become socket commands that
 * change Sn_SR and set Sn_IR bits. The host's side runs through connect(), deliver(), takeSent(),
 * peerClosed(), peerReset() and takeHangup(), all acting on the one socket in hostSocket_.
 * rxWrite_ and rxReleased_ are free-running 16-bit counters that, masked by the buffer size,
 * locate the RX ring.
 */
#include "w5100.hpp"

#include <algorithm>
#include <cstdio>

namespace boardemu {

namespace {

// Four sockets of 0x100 bytes each, so offsets 0x0400 up to but not including 0x0800.
bool inSocketSpace(std::uint16_t address) {
    return address >= W5100::kSocketBase &&
           address < W5100::kSocketBase + W5100::kSockets * W5100::kSocketStride;
}

// Common registers the firmware cannot write: PATR, UIPR and UPORT, and the reserved ones.
bool commonReadOnly(std::uint16_t address) {
    // Called only for addresses below kCommonEnd, so UIPR onward means 0x2A to 0x2F; PTIMER and
    // PMAGIC stay writable.
    return (address >= 0x0013 && address <= 0x0014) ||
           (address >= W5100::kPATR && address <= 0x0027) || address >= W5100::kUIPR;
}

// Socket registers only the chip writes, and the reserved gap between Sn_TTL and Sn_TX_FSR.
bool socketReadOnly(std::uint16_t offset) {
    // The range 0x17 to 0x23 also covers Sn_TX_FSR and Sn_TX_RD, so of the TX pointers the
    // firmware can move only Sn_TX_WR; Sn_RX_RD at 0x28 stays writable.
    return offset == W5100::kSnSR || (offset > W5100::kSnTTL && offset < W5100::kSnTxWR) ||
           offset == W5100::kSnRxRSR || offset == W5100::kSnRxRSR + 1 || offset >= W5100::kSnEnd;
}

// RMSR and TMSR give each socket 1, 2, 4 or 8 KiB, two bits each, socket 0 in the low bits. The
// sockets take the 8 KiB in order; one that finds too little left gets none.
std::uint16_t bufferSize(std::uint8_t sizes, int n, std::uint16_t& base) {
    // Example: sizes 0x55 gives every socket 2 KiB, so socket 2 gets base 4096 and size 2048. With
    // 0xFF, socket 0 takes all 8 KiB and sockets 1 to 3 get size 0.
    std::uint16_t offset = 0;
    std::uint16_t size = 0;
    for (int i = 0; i <= n; ++i) {
        offset = static_cast<std::uint16_t>(offset + size);
        size = static_cast<std::uint16_t>(1024U << ((sizes >> (2 * i)) & 3U));
        if (offset + size > W5100::kMemorySize) {
            size = 0;
        }
    }
    base = offset;
    return size;
}

} // namespace

W5100::W5100() {
    reset();
    hangup_ = Hangup::None;
}

// The values after power-up or a software reset (MR bit 7).
void W5100::reset() {
    // Zeroing clears every socket's Sn_SR to CLOSED, all buffer memory and the TX pointers.
    mem_.fill(0);
    setReg16(kRTR, 2000);
    mem_[kRCR] = 8;
    mem_[kRMSR] = 0x55;
    mem_[kTMSR] = 0x55;
    mem_[kPTIMER] = 0x28;
    for (int n = 0; n < kSockets; ++n) {
        std::fill_n(mem_.begin() + sreg(n, kSnDHAR), 6, std::uint8_t{0xFF});
        mem_[sreg(n, kSnTTL)] = 0x80;
    }
    rxWrite_.fill(0);
    rxReleased_.fill(0);
    // A connection held across a software reset ends as an abort.
    if (hostSocket_ >= 0) {
        dropHost(hostSocket_, Hangup::Abort);
    }
}

void W5100::select(bool selected) {
    // Only a change of chip select restarts the frame, so repeated calls with the same level keep
    // the byte position.
    if (selected != selected_) {
        position_ = 0;
    }
    selected_ = selected;
}

void W5100::setReady(bool ready) {
    ready_ = ready;
    position_ = 0;
}

std::uint8_t W5100::exchange(std::uint8_t in) {
    // Not selected is checked first, so an unselected chip reads 0xFF whether it is ready or not.
    if (!selected_) {
        return 0xFF;
    }
    if (!ready_) {
        return 0x00;
    }
    // Positions 0 to 2 store the opcode and the big-endian address; position 3 falls through to
    // the access.
    switch (position_++) {
    case 0:
        opcode_ = in;
        return 0x00;
    case 1:
        address_ = static_cast<std::uint16_t>(in << 8);
        return 0x01;
    case 2:
        address_ = static_cast<std::uint16_t>(address_ | in);
        return 0x02;
    default:
        break;
    }
    // The fourth byte ends the frame; with chip select held low the next byte starts another.
    position_ = 0;
    // Counts every complete frame, unknown opcodes too, which is what used() reports.
    ++framesTaken_;
    if (opcode_ == kOpWrite) {
        write(address_, in);
        return 0x03;
    }
    if (opcode_ == kOpRead) {
        return read(address_);
    }
    return 0x00; // any other opcode: the chip ignores the frame
}

std::uint8_t W5100::read(std::uint16_t address) const {
    if (address < kCommonEnd) {
        // Example: if sockets 1 and 3 have Sn_IR nonzero and the stored high nibble is 0x20, this
        // reads 0x2A.
        if (address == kIR) {
            // The low bits say which sockets have an event pending.
            std::uint8_t sockets = 0;
            for (int n = 0; n < kSockets; ++n) {
                if (mem_[sreg(n, kSnIR)] != 0) {
                    sockets = static_cast<std::uint8_t>(sockets | (1U << n));
                }
            }
            return static_cast<std::uint8_t>((mem_[kIR] & 0xF0) | sockets);
        }
        return mem_[address];
    }
    if (inSocketSpace(address)) {
        const int n = (address - kSocketBase) / kSocketStride;
        const std::uint16_t offset = (address - kSocketBase) % kSocketStride;
        const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
        const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
        switch (offset) {
        case kSnCR:
            return 0; // every command is taken at once
        case kSnTxFSR:
            return high(txBuffer(n).size);
        case kSnTxFSR + 1:
            return low(txBuffer(n).size);
        case kSnRxRSR:
            return high(received(n));
        case kSnRxRSR + 1:
            return low(received(n));
        default:
            // Offsets 0x2A to 0xFF of each socket read 0.
            return offset < kSnEnd ? mem_[address] : 0;
        }
    }
    // Gaps between regions (0x0030 to 0x03FF and 0x0800 to 0x3FFF) read 0; TX and RX memory read
    // back as stored.
    return address >= kTxMemory && address < kAddressEnd ? mem_[address] : 0;
}

void W5100::write(std::uint16_t address, std::uint8_t value) {
    if (address < kCommonEnd) {
        if (address == kMR) {
            if ((value & kMrReset) != 0) {
                reset(); // MR reads 0 again once the reset is done, which here is at once
            } else {
                mem_[kMR] = value;
            }
        } else if (address == kIR) {
            // Writing 1s clears high IR bits; the low socket bits cannot be cleared here, as they
            // follow Sn_IR.
            mem_[kIR] = static_cast<std::uint8_t>(mem_[kIR] & ~(value & 0xF0));
        } else if (!commonReadOnly(address)) {
            mem_[address] = value;
        }
    } else if (inSocketSpace(address)) {
        writeSocket((address - kSocketBase) / kSocketStride,
                    (address - kSocketBase) % kSocketStride, value);
    } else if (address >= kTxMemory && address < kAddressEnd) {
        // Writes to the gaps are dropped; RX memory is writable like TX memory.
        mem_[address] = value;
    }
}

void W5100::writeSocket(int n, std::uint16_t offset, std::uint8_t value) {
    if (offset == kSnCR) {
        command(n, value);
    } else if (offset == kSnIR) {
        // Write-one-to-clear: Sn_IR 0x05 written with 0x04 becomes 0x01.
        mem_[sreg(n, kSnIR)] = static_cast<std::uint8_t>(mem_[sreg(n, kSnIR)] & ~value);
    } else if (!socketReadOnly(offset)) {
        mem_[sreg(n, offset)] = value;
    }
}

void W5100::command(int n, std::uint8_t cr) {
    switch (cr) {
    case kOpen:
        open(n);
        break;
    case kListen:
        listen(n);
        break;
    case kConnect:
        connectOut(n);
        break;
    case kDiscon:
        disconnect(n);
        break;
    case kClose:
        close(n);
        break;
    case kSend:
        send(n);
        break;
    case kRecv:
        recv(n);
        break;
    default:
        // SEND_MAC belongs to UDP; SEND_KEEP's keep-alive is the host's TCP's business; anything
        // else is no command. All are taken and do nothing.
        break;
    }
}

void W5100::open(int n) {
    if (status(n) != kSockClosed) {
        // Closing first also ends any host connection on the socket as an abort.
        close(n);
    }
    if ((mem_[sreg(n, kSnMR)] & 0x0F) != kProtoTcp) {
        return;
    }
    // The pointers carry on from where they were: the firmware must mask them, not assume 0.
    setReg16(sreg(n, kSnTxWR), reg16(sreg(n, kSnTxRD)));
    rxReleased_[n] = rxWrite_[n];
    setReg16(sreg(n, kSnRxRD), rxWrite_[n]);
    setStatus(n, kSockInit);
}

void W5100::listen(int n) {
    // LISTEN is taken only from INIT; anywhere else the command does nothing.
    if (status(n) != kSockInit) {
        return;
    }
    setStatus(n, kSockListen);
    // Only the first LISTEN since construction is recorded; later ones, even after a reset, leave
    // the text as it was.
    if (listenedWith_.empty()) {
        const auto dotted = [this](std::uint16_t at) {
            return std::to_string(mem_[at]) + "." + std::to_string(mem_[at + 1]) + "." +
                   std::to_string(mem_[at + 2]) + "." + std::to_string(mem_[at + 3]);
        };
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", mem_[kSHAR],
                      mem_[kSHAR + 1], mem_[kSHAR + 2], mem_[kSHAR + 3], mem_[kSHAR + 4],
                      mem_[kSHAR + 5]);
        listenedWith_ = "ip " + dotted(kSIPR) + " port " + std::to_string(reg16(sreg(n, kSnPORT))) +
                        " mask " + dotted(kSUBR) + " gateway " + dotted(kGAR) + " mac " + mac;
    }
}

void W5100::connectOut(int n) {
    // CONNECT counts only from INIT; other states ignore it.
    if (status(n) == kSockInit) {
        setStatus(n, kSockClosed);
        raise(n, kIrTimeout);
    }
}

void W5100::disconnect(int n) {
    if (status(n) != kSockEstablished && status(n) != kSockCloseWait) {
        return;
    }
    setStatus(n, kSockClosed);
    raise(n, kIrDiscon);
    if (n == hostSocket_) {
        // The firmware's DISCON asks the host for an orderly close, while CLOSE and reset ask for
        // an abort.
        dropHost(n, Hangup::Close);
    }
}

void W5100::close(int n) {
    if (n == hostSocket_) {
        dropHost(n, Hangup::Abort);
    }
    setStatus(n, kSockClosed);
}

void W5100::send(int n) {
    if (status(n) != kSockEstablished && status(n) != kSockCloseWait) {
        return;
    }
    const Buffer tx = txBuffer(n);
    const std::uint16_t from = reg16(sreg(n, kSnTxRD));
    const std::uint16_t to = reg16(sreg(n, kSnTxWR));
    // A firmware that wrote past the free size gets one buffer's worth, not a wrapped length.
    const std::uint16_t length = std::min<std::uint16_t>(to - from, tx.size);
    // Without the host connection the bytes are dropped, yet Sn_TX_RD moves on and SEND_OK is set
    // as usual.
    if (n == hostSocket_) {
        for (std::uint16_t i = 0; i < length; ++i) {
            sent_ += static_cast<char>(mem_[tx.base + ((from + i) & (tx.size - 1))]);
        }
    }
    setReg16(sreg(n, kSnTxRD), to);
    raise(n, kIrSendOk);
}

void W5100::recv(int n) {
    const std::uint16_t wanted = reg16(sreg(n, kSnRxRD));
    // Releasing more than was received would make Sn_RX_RSR wrap to nearly 64 KiB: it stops at
    // everything received, and Sn_RX_RD with it.
    if (static_cast<std::uint16_t>(wanted - rxReleased_[n]) <= received(n)) {
        rxReleased_[n] = wanted;
    } else {
        rxReleased_[n] = rxWrite_[n];
        setReg16(sreg(n, kSnRxRD), rxWrite_[n]);
    }
}

void W5100::dropHost(int n, Hangup how) {
    if (n != hostSocket_) {
        return;
    }
    hostSocket_ = -1;
    // An abort stays recorded until takeHangup(), so a later close cannot soften it.
    if (hangup_ != Hangup::Abort) {
        hangup_ = how;
    }
}

bool W5100::listening() const {
    // Only one host connection exists, so while one is held no socket counts as listening.
    if (hostSocket_ >= 0) {
        return false;
    }
    for (int n = 0; n < kSockets; ++n) {
        if (status(n) == kSockListen) {
            return true;
        }
    }
    return false;
}

void W5100::connect(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
    if (hostSocket_ >= 0) {
        return;
    }
    // The lowest-numbered LISTEN socket wins. With none listening, the call does nothing.
    for (int n = 0; n < kSockets; ++n) {
        if (status(n) == kSockListen) {
            std::copy(ip.begin(), ip.end(), mem_.begin() + sreg(n, kSnDIPR));
            setReg16(sreg(n, kSnDPORT), port);
            setStatus(n, kSockEstablished);
            raise(n, kIrCon);
            hostSocket_ = n;
            return;
        }
    }
}

std::size_t W5100::rxRoom() const {
    // CLOSE_WAIT and other states take no more bytes.
    if (hostSocket_ < 0 || status(hostSocket_) != kSockEstablished) {
        return 0;
    }
    const std::uint16_t size = rxBuffer(hostSocket_).size;
    // The min keeps the room at 0 if the received count exceeds a buffer that RMSR has since
    // shrunk.
    return size - std::min(received(hostSocket_), size);
}

std::size_t W5100::deliver(std::string_view bytes) {
    const std::size_t count = std::min(bytes.size(), rxRoom());
    if (count == 0) {
        return 0;
    }
    const int n = hostSocket_;
    const Buffer rx = rxBuffer(n);
    for (std::size_t i = 0; i < count; ++i) {
        // The buffer sizes are powers of two, so masking with size minus one wraps the
        // free-running write counter into the ring.
        mem_[rx.base + ((rxWrite_[n] + i) & (rx.size - 1U))] = static_cast<std::uint8_t>(bytes[i]);
    }
    rxWrite_[n] = static_cast<std::uint16_t>(rxWrite_[n] + count);
    raise(n, kIrRecv);
    return count;
}

std::string W5100::takeSent() {
    std::string out;
    out.swap(sent_);
    return out;
}

void W5100::peerClosed() {
    // Only ESTABLISHED moves to CLOSE_WAIT; a FIN in any other state changes nothing.
    if (hostSocket_ >= 0 && status(hostSocket_) == kSockEstablished) {
        setStatus(hostSocket_, kSockCloseWait);
        raise(hostSocket_, kIrDiscon);
    }
}

void W5100::peerReset() {
    // No hangup is recorded, since the peer ended the connection itself.
    if (hostSocket_ >= 0) {
        setStatus(hostSocket_, kSockClosed);
        raise(hostSocket_, kIrDiscon);
        hostSocket_ = -1;
    }
}

Hangup W5100::takeHangup() {
    const Hangup h = hangup_;
    hangup_ = Hangup::None;
    return h;
}

std::uint16_t W5100::reg16(std::uint16_t address) const {
    // Registers are big-endian: the high byte is at the lower address.
    return static_cast<std::uint16_t>(mem_[address] << 8 | mem_[address + 1]);
}

void W5100::setReg16(std::uint16_t address, std::uint16_t value) {
    mem_[address] = static_cast<std::uint8_t>(value >> 8);
    mem_[address + 1] = static_cast<std::uint8_t>(value);
}

W5100::Buffer W5100::txBuffer(int n) const {
    std::uint16_t offset = 0;
    const std::uint16_t size = bufferSize(mem_[kTMSR], n, offset);
    return {static_cast<std::uint16_t>(kTxMemory + offset), size};
}

W5100::Buffer W5100::rxBuffer(int n) const {
    std::uint16_t offset = 0;
    const std::uint16_t size = bufferSize(mem_[kRMSR], n, offset);
    return {static_cast<std::uint16_t>(kRxMemory + offset), size};
}

std::uint16_t W5100::received(int n) const {
    // Wraps in 16 bits, like the counters themselves.
    return static_cast<std::uint16_t>(rxWrite_[n] - rxReleased_[n]);
}

} // namespace boardemu
