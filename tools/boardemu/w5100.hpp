// The WIZnet W5100 Ethernet chip as the board's firmware sees it over SPI: the common and socket
// registers, the TX and RX buffer memory and the TCP server side of the socket commands. Plain C++
// with no simulator in it: boardemu's W5100 bridge wires it to simavr, and the unit tests drive it
// with a scripted SPI master.
//
// Where it simplifies (the chip does more):
// - No network: no ARP, no UDP, IPRAW, MACRAW or PPPoE, no ping. The only peer is the host's one
//   TCP connection, which goes to the first socket in LISTEN; a second waits on the host's side.
// - Handshakes and sends complete at once: a SEND is taken whole, SEND_OK is set at once and
//   Sn_TX_FSR is always the whole TX buffer; DISCON ends in CLOSED at once (no FIN_WAIT,
//   TIME_WAIT or LAST_ACK). A CONNECT times out at once, as with no peer on the wire.
// - RTR, RCR, IMR, Sn_MSSR, Sn_TOS, Sn_TTL and the like are stored and read back, never used.
// - OPEN with any protocol but TCP leaves the socket CLOSED.
// - OPEN on a socket that is not CLOSED closes it first, as CLOSE would.
// - A reset from the peer sets DISCON as well as ending in CLOSED.
// - Not ready (setReady(false), a chip still in its reset): the chip drives nothing and takes
//   nothing; every byte shifted in reads 0x00, as MISO with nobody driving it reads on the bench.
#pragma once

#include "bridge.hpp" // Hangup

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace boardemu {

class W5100 {
public:
    static constexpr int kSockets = 4;

    // Common registers.
    static constexpr std::uint16_t kMR = 0x0000;
    static constexpr std::uint16_t kGAR = 0x0001;
    static constexpr std::uint16_t kSUBR = 0x0005;
    static constexpr std::uint16_t kSHAR = 0x0009;
    static constexpr std::uint16_t kSIPR = 0x000F;
    static constexpr std::uint16_t kIR = 0x0015;
    static constexpr std::uint16_t kIMR = 0x0016;
    static constexpr std::uint16_t kRTR = 0x0017;
    static constexpr std::uint16_t kRCR = 0x0019;
    static constexpr std::uint16_t kRMSR = 0x001A;
    static constexpr std::uint16_t kTMSR = 0x001B;
    static constexpr std::uint16_t kPATR = 0x001C;
    static constexpr std::uint16_t kPTIMER = 0x0028;
    static constexpr std::uint16_t kPMAGIC = 0x0029;
    static constexpr std::uint16_t kUIPR = 0x002A;
    static constexpr std::uint16_t kUPORT = 0x002E;
    static constexpr std::uint16_t kCommonEnd = 0x0030;
    static constexpr std::uint8_t kMrReset = 0x80;

    // Socket registers: offsets from the socket's base.
    static constexpr std::uint16_t kSocketBase = 0x0400;
    static constexpr std::uint16_t kSocketStride = 0x0100;
    static constexpr std::uint16_t kSnMR = 0x00;
    static constexpr std::uint16_t kSnCR = 0x01;
    static constexpr std::uint16_t kSnIR = 0x02;
    static constexpr std::uint16_t kSnSR = 0x03;
    static constexpr std::uint16_t kSnPORT = 0x04;
    static constexpr std::uint16_t kSnDHAR = 0x06;
    static constexpr std::uint16_t kSnDIPR = 0x0C;
    static constexpr std::uint16_t kSnDPORT = 0x10;
    static constexpr std::uint16_t kSnMSSR = 0x12;
    static constexpr std::uint16_t kSnPROTO = 0x14;
    static constexpr std::uint16_t kSnTOS = 0x15;
    static constexpr std::uint16_t kSnTTL = 0x16;
    static constexpr std::uint16_t kSnTxFSR = 0x20;
    static constexpr std::uint16_t kSnTxRD = 0x22;
    static constexpr std::uint16_t kSnTxWR = 0x24;
    static constexpr std::uint16_t kSnRxRSR = 0x26;
    static constexpr std::uint16_t kSnRxRD = 0x28;
    static constexpr std::uint16_t kSnEnd = 0x2A;

    // Buffer memory.
    static constexpr std::uint16_t kTxMemory = 0x4000;
    static constexpr std::uint16_t kRxMemory = 0x6000;
    static constexpr std::uint16_t kMemorySize = 0x2000;
    static constexpr std::uint16_t kAddressEnd = 0x8000;

    // Sn_MR protocols.
    static constexpr std::uint8_t kProtoTcp = 0x01;

    // Sn_CR commands.
    static constexpr std::uint8_t kOpen = 0x01;
    static constexpr std::uint8_t kListen = 0x02;
    static constexpr std::uint8_t kConnect = 0x04;
    static constexpr std::uint8_t kDiscon = 0x08;
    static constexpr std::uint8_t kClose = 0x10;
    static constexpr std::uint8_t kSend = 0x20;
    static constexpr std::uint8_t kSendMac = 0x21;
    static constexpr std::uint8_t kSendKeep = 0x22;
    static constexpr std::uint8_t kRecv = 0x40;

    // Sn_IR bits.
    static constexpr std::uint8_t kIrCon = 0x01;
    static constexpr std::uint8_t kIrDiscon = 0x02;
    static constexpr std::uint8_t kIrRecv = 0x04;
    static constexpr std::uint8_t kIrTimeout = 0x08;
    static constexpr std::uint8_t kIrSendOk = 0x10;

    // Sn_SR states (those the model reaches).
    static constexpr std::uint8_t kSockClosed = 0x00;
    static constexpr std::uint8_t kSockInit = 0x13;
    static constexpr std::uint8_t kSockListen = 0x14;
    static constexpr std::uint8_t kSockEstablished = 0x17;
    static constexpr std::uint8_t kSockCloseWait = 0x1C;

    // SPI frames: opcode, address high, address low, data.
    static constexpr std::uint8_t kOpWrite = 0xF0;
    static constexpr std::uint8_t kOpRead = 0x0F;

    W5100();

    // --- the SPI side ---
    // Chip select, active low: true while the line is low. Raising it ends a frame early.
    void select(bool selected);
    // One byte each way. The chip answers 0x00, 0x01, 0x02 during the first three bytes of a
    // frame and the register's value (a read) or 0x03 (a write) during the fourth. Not selected,
    // it ignores the byte and leaves the line to its pull-up (0xFF).
    std::uint8_t exchange(std::uint8_t in);
    // Whether any frame has been taken since power-up.
    bool used() const { return framesTaken_ > 0; }
    // A chip that is not ready ignores every access (see the top of this file).
    void setReady(bool ready);
    bool ready() const { return ready_; }

    // Whether a socket has listened since power-up, and what the chip held then: "ip A.B.C.D port
    // N mask A.B.C.D gateway A.B.C.D mac xx:xx:xx:xx:xx:xx", from its registers.
    bool hasListened() const { return !listenedWith_.empty(); }
    const std::string& listenedWith() const { return listenedWith_; }

    // --- the host's TCP connection ---
    // A socket waits in LISTEN and none holds the host's connection.
    bool listening() const;
    // The host accepted a connection from ip:port; the first socket in LISTEN takes it.
    void connect(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
    // Whether a socket holds the connection (until the firmware or the peer ends it).
    bool connected() const { return hostSocket_ >= 0; }
    // The peer's bytes into the RX buffer, as far as they fit; returns how many were taken.
    std::size_t deliver(std::string_view bytes);
    // How many more bytes deliver() would take now.
    std::size_t rxRoom() const;
    // What the firmware sent since the last call.
    std::string takeSent();
    // The peer closed its side (FIN): ESTABLISHED becomes CLOSE_WAIT.
    void peerClosed();
    // The peer reset the connection, or the host lost it: the socket is CLOSED.
    void peerReset();
    // What the firmware's last DISCON, CLOSE or reset asks of the connection; cleared by reading.
    Hangup takeHangup();

    // For tests and warnings: a register or buffer byte as the firmware would read it.
    std::uint8_t peek(std::uint16_t address) const { return read(address); }

private:
    struct Buffer {
        std::uint16_t base = 0;
        std::uint16_t size = 0;
    };

    void reset();
    std::uint8_t read(std::uint16_t address) const;
    void write(std::uint16_t address, std::uint8_t value);
    void writeSocket(int n, std::uint16_t offset, std::uint8_t value);
    void command(int n, std::uint8_t cr);
    void open(int n);
    void listen(int n);
    void connectOut(int n);
    void disconnect(int n);
    void close(int n);
    void send(int n);
    void recv(int n);
    // Ends socket n's part in the host's connection, asking the host for `how`.
    void dropHost(int n, Hangup how);

    std::uint16_t reg16(std::uint16_t address) const;
    void setReg16(std::uint16_t address, std::uint16_t value);
    std::uint16_t sreg(int n, std::uint16_t offset) const {
        return static_cast<std::uint16_t>(kSocketBase + n * kSocketStride + offset);
    }
    std::uint8_t status(int n) const { return mem_[sreg(n, kSnSR)]; }
    void setStatus(int n, std::uint8_t sr) { mem_[sreg(n, kSnSR)] = sr; }
    void raise(int n, std::uint8_t bits) { mem_[sreg(n, kSnIR)] |= bits; }
    Buffer txBuffer(int n) const;
    Buffer rxBuffer(int n) const;
    std::uint16_t received(int n) const;

    // The whole address space; registers the chip computes are worked out in read().
    std::array<std::uint8_t, kAddressEnd> mem_{};
    // Where the chip writes the next received byte, and Sn_RX_RD as of the last RECV: the
    // firmware's own writes to Sn_RX_RD free nothing until it commands RECV.
    std::array<std::uint16_t, kSockets> rxWrite_{};
    std::array<std::uint16_t, kSockets> rxReleased_{};

    bool ready_ = true;
    std::string listenedWith_;
    bool selected_ = false;
    int position_ = 0;
    std::uint8_t opcode_ = 0;
    std::uint16_t address_ = 0;
    std::uint64_t framesTaken_ = 0;

    int hostSocket_ = -1;
    Hangup hangup_ = Hangup::None;
    std::string sent_;
};

} // namespace boardemu
