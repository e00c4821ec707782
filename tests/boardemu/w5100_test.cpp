// The W5100 model alone, driven as the firmware drives the chip: 4-byte SPI frames with chip
// select, and the host's side of its TCP socket.
#include "w5100.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace boardemu {
namespace {

using Chip = W5100;

// A scripted SPI master: each access is one frame with chip select held low, and it checks the
// bytes the chip shifts out during the frame's first three bytes.
class Spi {
public:
    explicit Spi(Chip& chip) : chip_(chip) {}

    void write(std::uint16_t address, std::uint8_t value) {
        EXPECT_EQ(frame(Chip::kOpWrite, address, value), 0x03) << "write " << address;
    }
    std::uint8_t read(std::uint16_t address) { return frame(Chip::kOpRead, address, 0x00); }
    void write16(std::uint16_t address, std::uint16_t value) {
        write(address, static_cast<std::uint8_t>(value >> 8));
        write(address + 1, static_cast<std::uint8_t>(value));
    }
    std::uint16_t read16(std::uint16_t address) {
        return static_cast<std::uint16_t>(read(address) << 8 | read(address + 1));
    }
    std::uint8_t frame(std::uint8_t opcode, std::uint16_t address, std::uint8_t data) {
        chip_.select(true);
        EXPECT_EQ(chip_.exchange(opcode), 0x00);
        EXPECT_EQ(chip_.exchange(static_cast<std::uint8_t>(address >> 8)), 0x01);
        EXPECT_EQ(chip_.exchange(static_cast<std::uint8_t>(address)), 0x02);
        const std::uint8_t out = chip_.exchange(data);
        chip_.select(false);
        return out;
    }

private:
    Chip& chip_;
};

std::uint16_t sreg(int n, std::uint16_t offset) {
    return static_cast<std::uint16_t>(Chip::kSocketBase + n * Chip::kSocketStride + offset);
}

// What the firmware's driver does, written here from the chip's rules so the test reads as the
// firmware would use the chip.
class Driver {
public:
    Driver(Chip& chip, int n = 0) : spi(chip), n_(n) {}

    void command(std::uint8_t cr) {
        spi.write(sreg(n_, Chip::kSnCR), cr);
        EXPECT_EQ(spi.read(sreg(n_, Chip::kSnCR)), 0x00) << "Sn_CR back to 0 after " << int{cr};
    }
    void listen(std::uint16_t port = 8888) {
        spi.write(sreg(n_, Chip::kSnMR), Chip::kProtoTcp);
        spi.write16(sreg(n_, Chip::kSnPORT), port);
        command(Chip::kOpen);
        command(Chip::kListen);
    }
    std::uint8_t status() { return spi.read(sreg(n_, Chip::kSnSR)); }
    std::uint8_t events() { return spi.read(sreg(n_, Chip::kSnIR)); }
    void clearEvents(std::uint8_t bits) { spi.write(sreg(n_, Chip::kSnIR), bits); }
    std::uint16_t received() { return spi.read16(sreg(n_, Chip::kSnRxRSR)); }
    std::uint16_t freeSize() { return spi.read16(sreg(n_, Chip::kSnTxFSR)); }

    void send(const std::string& bytes, std::uint16_t base = Chip::kTxMemory,
              std::uint16_t mask = 0x07FF) {
        EXPECT_GE(freeSize(), bytes.size());
        const std::uint16_t wr = spi.read16(sreg(n_, Chip::kSnTxWR));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            spi.write(base + ((wr + i) & mask), static_cast<std::uint8_t>(bytes[i]));
        }
        spi.write16(sreg(n_, Chip::kSnTxWR), static_cast<std::uint16_t>(wr + bytes.size()));
        command(Chip::kSend);
    }
    std::string receive(std::uint16_t base = Chip::kRxMemory, std::uint16_t mask = 0x07FF) {
        const std::uint16_t count = received();
        const std::uint16_t rd = spi.read16(sreg(n_, Chip::kSnRxRD));
        std::string out;
        for (std::uint16_t i = 0; i < count; ++i) {
            out += static_cast<char>(spi.read(base + ((rd + i) & mask)));
        }
        spi.write16(sreg(n_, Chip::kSnRxRD), static_cast<std::uint16_t>(rd + count));
        command(Chip::kRecv);
        return out;
    }

    Spi spi;

private:
    int n_;
};

std::string pattern(std::size_t length, int seed) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        s += static_cast<char>((i * 7 + seed) & 0xFF);
    }
    return s;
}

TEST(W5100Spi, FramesAndChipSelect) {
    Chip chip;
    Spi spi(chip);
    spi.write(Chip::kSIPR, 192);
    EXPECT_EQ(spi.read(Chip::kSIPR), 192);

    // Not selected, the chip leaves the line alone and takes nothing.
    chip.select(false);
    for (const std::uint8_t b :
         {Chip::kOpWrite, std::uint8_t{0x00}, std::uint8_t{0x0F}, std::uint8_t{1}}) {
        EXPECT_EQ(chip.exchange(b), 0xFF);
    }
    EXPECT_EQ(spi.read(Chip::kSIPR), 192);

    // A frame cut short by chip select does nothing, and the next frame starts clean.
    chip.select(true);
    chip.exchange(Chip::kOpWrite);
    chip.exchange(0x00);
    chip.select(false);
    spi.write(Chip::kSIPR + 1, 168);
    EXPECT_EQ(spi.read(Chip::kSIPR), 192);
    EXPECT_EQ(spi.read(Chip::kSIPR + 1), 168);

    // An unknown opcode is ignored; frames may follow one another with chip select held low.
    EXPECT_EQ(spi.frame(0x55, Chip::kSIPR, 1), 0x00);
    EXPECT_EQ(spi.read(Chip::kSIPR), 192);
    chip.select(true);
    for (const std::uint8_t b :
         {Chip::kOpWrite, std::uint8_t{0x00}, std::uint8_t{0x11}, std::uint8_t{7}, Chip::kOpRead,
          std::uint8_t{0x00}, std::uint8_t{0x11}}) {
        chip.exchange(b);
    }
    EXPECT_EQ(chip.exchange(0), 7);
    chip.select(false);
    EXPECT_TRUE(chip.used());
}

// Registers after power-up and after a software reset, high byte first where they are 16 bits.
const std::vector<std::pair<std::uint16_t, std::uint8_t>> kResetValues = {
    {Chip::kMR, 0x00},
    {Chip::kGAR, 0x00},
    {Chip::kSIPR + 3, 0x00},
    {Chip::kIMR, 0x00},
    {Chip::kRTR, 0x07},
    {Chip::kRTR + 1, 0xD0},
    {Chip::kRCR, 0x08},
    {Chip::kRMSR, 0x55},
    {Chip::kTMSR, 0x55},
    {Chip::kPTIMER, 0x28},
    {sreg(0, Chip::kSnMR), 0x00},
    {sreg(0, Chip::kSnSR), Chip::kSockClosed},
    {sreg(0, Chip::kSnPORT), 0x00},
    {sreg(0, Chip::kSnDHAR), 0xFF},
    {sreg(3, Chip::kSnDHAR + 5), 0xFF},
    {sreg(0, Chip::kSnTTL), 0x80},
    {sreg(0, Chip::kSnTxFSR), 0x08},
    {sreg(0, Chip::kSnTxFSR + 1), 0x00},
    {sreg(0, Chip::kSnTxWR + 1), 0x00},
    {sreg(0, Chip::kSnRxRSR + 1), 0x00},
    {sreg(3, Chip::kSnTxFSR), 0x08},
};

TEST(W5100Registers, ResetValuesAndSoftwareReset) {
    Chip chip;
    Driver d(chip);
    for (const auto& [address, value] : kResetValues) {
        EXPECT_EQ(d.spi.read(address), value) << "power-up, register " << address;
    }
    // Change what can be changed, with a connection open, then reset.
    for (std::uint16_t a = Chip::kGAR; a < Chip::kIR; ++a) {
        d.spi.write(a, 0xA5);
    }
    d.spi.write16(Chip::kRTR, 0x1234);
    d.spi.write(Chip::kRMSR, 0x03);
    d.listen();
    chip.connect({10, 0, 0, 2}, 40000);
    chip.deliver("abc");
    d.spi.write(Chip::kMR, Chip::kMrReset);
    for (const auto& [address, value] : kResetValues) {
        EXPECT_EQ(d.spi.read(address), value) << "after MR reset, register " << address;
    }
    EXPECT_EQ(d.spi.read(Chip::kSHAR), 0x00);
    EXPECT_EQ(chip.takeHangup(), Hangup::Abort);
    EXPECT_FALSE(chip.connected());
    EXPECT_EQ(chip.rxRoom(), 0U);
}

TEST(W5100Registers, WritesReadBackHighByteFirstAndReadOnlyOnesStay) {
    Chip chip;
    Spi spi(chip);
    spi.write16(sreg(1, Chip::kSnPORT), 8888);
    EXPECT_EQ(spi.read(sreg(1, Chip::kSnPORT)), 0x22);
    EXPECT_EQ(spi.read(sreg(1, Chip::kSnPORT) + 1), 0xB8);
    const std::uint8_t mac[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED};
    for (int i = 0; i < 6; ++i) {
        spi.write(Chip::kSHAR + i, mac[i]);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(spi.read(Chip::kSHAR + i), mac[i]);
    }
    spi.write16(Chip::kRTR, 4000);
    EXPECT_EQ(spi.read16(Chip::kRTR), 4000);

    // Registers only the chip writes keep their values.
    const std::vector<std::uint16_t> readOnly = {
        sreg(0, Chip::kSnSR),
        sreg(0, Chip::kSnTxFSR),
        sreg(0, Chip::kSnTxRD),
        sreg(0, Chip::kSnTxRD + 1),
        sreg(0, Chip::kSnRxRSR + 1),
        Chip::kPATR,
        Chip::kUPORT,
        0x0030,
        0x0800,
    };
    for (const std::uint16_t a : readOnly) {
        const std::uint8_t before = spi.read(a);
        spi.write(a, static_cast<std::uint8_t>(before ^ 0x5A));
        EXPECT_EQ(spi.read(a), before) << "register " << a;
    }
    // Buffer memory is plain memory.
    spi.write(0x5FFF, 0x42);
    spi.write(0x6000, 0x24);
    EXPECT_EQ(spi.read(0x5FFF), 0x42);
    EXPECT_EQ(spi.read(0x6000), 0x24);
}

// Each step of a TCP server socket's life: Sn_SR and Sn_IR after it, and what the host's
// connection is asked to do.
struct Step {
    const char* name;
    std::function<void(Chip&, Driver&)> before; // reaches the state the step starts from
    std::function<void(Chip&, Driver&)> step;
    std::uint8_t status;
    std::uint8_t events;
    Hangup hangup;
};

void toListen(Chip&, Driver& d) {
    d.listen();
}
void toEstablished(Chip& c, Driver& d) {
    d.listen();
    c.connect({127, 0, 0, 1}, 50000);
    d.clearEvents(0xFF);
}
void toCloseWait(Chip& c, Driver& d) {
    toEstablished(c, d);
    c.peerClosed();
    d.clearEvents(0xFF);
}
void none(Chip&, Driver&) {}

TEST(W5100Sockets, EachStepMovesStatusAndEvents) {
    using H = Hangup;
    const std::vector<Step> steps = {
        {"OPEN, TCP", none,
         [](Chip&, Driver& d) {
             d.spi.write(sreg(0, Chip::kSnMR), Chip::kProtoTcp);
             d.command(Chip::kOpen);
         },
         Chip::kSockInit, 0, H::None},
        {"OPEN, UDP (not modelled)", none,
         [](Chip&, Driver& d) {
             d.spi.write(sreg(0, Chip::kSnMR), 0x02);
             d.command(Chip::kOpen);
         },
         Chip::kSockClosed, 0, H::None},
        {"LISTEN", none, toListen, Chip::kSockListen, 0, H::None},
        {"LISTEN while CLOSED", none, [](Chip&, Driver& d) { d.command(Chip::kListen); },
         Chip::kSockClosed, 0, H::None},
        {"CONNECT (no peer on the wire)", none,
         [](Chip&, Driver& d) {
             d.spi.write(sreg(0, Chip::kSnMR), Chip::kProtoTcp);
             d.command(Chip::kOpen);
             d.command(Chip::kConnect);
         },
         Chip::kSockClosed, Chip::kIrTimeout, H::None},
        {"host connects", toListen,
         [](Chip& c, Driver&) {
             c.connect({127, 0, 0, 1}, 50000);
         },
         Chip::kSockEstablished, Chip::kIrCon, H::None},
        {"host sends", toEstablished, [](Chip& c, Driver&) { c.deliver("x"); },
         Chip::kSockEstablished, Chip::kIrRecv, H::None},
        {"firmware sends", toEstablished, [](Chip&, Driver& d) { d.send("y"); },
         Chip::kSockEstablished, Chip::kIrSendOk, H::None},
        {"host closes", toEstablished, [](Chip& c, Driver&) { c.peerClosed(); },
         Chip::kSockCloseWait, Chip::kIrDiscon, H::None},
        {"host resets", toEstablished, [](Chip& c, Driver&) { c.peerReset(); }, Chip::kSockClosed,
         Chip::kIrDiscon, H::None},
        {"host resets after closing", toCloseWait, [](Chip& c, Driver&) { c.peerReset(); },
         Chip::kSockClosed, Chip::kIrDiscon, H::None},
        {"DISCON", toEstablished, [](Chip&, Driver& d) { d.command(Chip::kDiscon); },
         Chip::kSockClosed, Chip::kIrDiscon, H::Close},
        {"DISCON in CLOSE_WAIT", toCloseWait, [](Chip&, Driver& d) { d.command(Chip::kDiscon); },
         Chip::kSockClosed, Chip::kIrDiscon, H::Close},
        {"DISCON while listening", toListen, [](Chip&, Driver& d) { d.command(Chip::kDiscon); },
         Chip::kSockListen, 0, H::None},
        {"CLOSE", toEstablished, [](Chip&, Driver& d) { d.command(Chip::kClose); },
         Chip::kSockClosed, 0, H::Abort},
        {"CLOSE in CLOSE_WAIT", toCloseWait, [](Chip&, Driver& d) { d.command(Chip::kClose); },
         Chip::kSockClosed, 0, H::Abort},
        {"CLOSE while listening", toListen, [](Chip&, Driver& d) { d.command(Chip::kClose); },
         Chip::kSockClosed, 0, H::None},
        {"OPEN while established", toEstablished, [](Chip&, Driver& d) { d.command(Chip::kOpen); },
         Chip::kSockInit, 0, H::Abort},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Chip chip;
        Driver d(chip);
        s.before(chip, d);
        s.step(chip, d);
        EXPECT_EQ(d.status(), s.status);
        EXPECT_EQ(d.events(), s.events);
        EXPECT_EQ(d.spi.read(Chip::kIR) & 0x01, s.events != 0 ? 1 : 0);
        EXPECT_EQ(chip.takeHangup(), s.hangup);
        EXPECT_EQ(chip.takeHangup(), Hangup::None);
        const bool holdsHost =
            s.status == Chip::kSockEstablished || s.status == Chip::kSockCloseWait;
        EXPECT_EQ(chip.connected(), holdsHost);
        EXPECT_EQ(chip.listening(), s.status == Chip::kSockListen);
    }
}

TEST(W5100Sockets, EventsClearByWritingOnes) {
    Chip chip;
    Driver d(chip);
    toEstablished(chip, d);
    chip.deliver("a");
    d.send("b");
    EXPECT_EQ(d.events(), Chip::kIrRecv | Chip::kIrSendOk);
    d.clearEvents(Chip::kIrRecv | Chip::kIrCon);
    EXPECT_EQ(d.events(), Chip::kIrSendOk);
    EXPECT_EQ(d.spi.read(Chip::kIR), 0x01);
    d.clearEvents(Chip::kIrSendOk);
    EXPECT_EQ(d.events(), 0);
    EXPECT_EQ(d.spi.read(Chip::kIR), 0x00);
}

TEST(W5100Sockets, TheFirstListeningSocketTakesTheConnection) {
    Chip chip;
    Driver s1(chip, 1);
    Driver s2(chip, 2);
    EXPECT_FALSE(chip.listening());
    chip.connect({1, 2, 3, 4}, 1234); // nobody listens: nothing happens
    EXPECT_FALSE(chip.connected());
    s2.listen(80);
    s1.listen(8888);
    ASSERT_TRUE(chip.listening());
    chip.connect({192, 168, 1, 20}, 0xC350);
    EXPECT_EQ(s1.status(), Chip::kSockEstablished);
    EXPECT_EQ(s2.status(), Chip::kSockListen);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s1.spi.read(sreg(1, Chip::kSnDIPR) + i),
                  (std::array<int, 4>{192, 168, 1, 20}[i]));
    }
    EXPECT_EQ(s1.spi.read16(sreg(1, Chip::kSnDPORT)), 0xC350);
    // One host connection at a time: socket 2 still listens, but takes nothing more.
    EXPECT_FALSE(chip.listening());
    chip.connect({5, 6, 7, 8}, 1);
    EXPECT_EQ(s2.status(), Chip::kSockListen);
    EXPECT_EQ(chip.deliver("to one"), 6U);
    EXPECT_EQ(s1.receive(Chip::kRxMemory + 0x0800), "to one");
}

TEST(W5100Buffers, ReceivedBytesAreCountedHeldAndReleasedByRecv) {
    Chip chip;
    Driver d(chip);
    toEstablished(chip, d);
    EXPECT_EQ(chip.rxRoom(), 2048U);
    EXPECT_EQ(chip.deliver("hello"), 5U);
    EXPECT_EQ(d.received(), 5);
    EXPECT_EQ(chip.rxRoom(), 2043U);
    // Moving Sn_RX_RD frees nothing until RECV.
    d.spi.write16(sreg(0, Chip::kSnRxRD), 5);
    EXPECT_EQ(d.received(), 5);
    d.spi.write16(sreg(0, Chip::kSnRxRD), 0);
    EXPECT_EQ(d.receive(), "hello");
    EXPECT_EQ(d.received(), 0);
    EXPECT_EQ(chip.rxRoom(), 2048U);

    // A full buffer takes what fits; the rest waits with the host.
    const std::string big = pattern(3000, 1);
    EXPECT_EQ(chip.deliver(big), 2048U);
    EXPECT_EQ(d.received(), 2048);
    EXPECT_EQ(chip.deliver("more"), 0U);
    EXPECT_EQ(d.receive(), big.substr(0, 2048));
    EXPECT_EQ(chip.deliver(big.substr(2048)), 952U);
    EXPECT_EQ(d.receive(), big.substr(2048));

    // Releasing more than was received stops at what was received.
    chip.deliver("ab");
    d.spi.write16(sreg(0, Chip::kSnRxRD),
                  static_cast<std::uint16_t>(d.spi.read16(sreg(0, Chip::kSnRxRD)) + 100));
    d.command(Chip::kRecv);
    EXPECT_EQ(d.received(), 0);

    // In CLOSE_WAIT what came before the close is still there; nothing more arrives.
    chip.deliver("last");
    chip.peerClosed();
    EXPECT_EQ(chip.deliver("late"), 0U);
    EXPECT_EQ(d.receive(), "last");
}

TEST(W5100Buffers, CopiesWrapAtTheBufferEndAndPointersAt16Bits) {
    Chip chip;
    Driver d(chip);
    toEstablished(chip, d);
    // Both directions, until the pointers have wrapped past 0xFFFF: each round's copy crosses
    // the buffer's end at a different place.
    std::uint32_t total = 0;
    for (int round = 0; total < 0x10000 + 3000; ++round) {
        const std::string in = pattern(2000 - round, round);
        ASSERT_EQ(chip.deliver(in), in.size());
        ASSERT_EQ(d.receive(), in) << "round " << round;
        const std::string out = pattern(1999 - round, round + 100);
        d.send(out);
        ASSERT_EQ(chip.takeSent(), out) << "round " << round;
        EXPECT_EQ(d.freeSize(), 2048);
        total += static_cast<std::uint32_t>(in.size());
    }
    EXPECT_EQ(d.spi.read16(sreg(0, Chip::kSnRxRD)), total & 0xFFFF);
    EXPECT_EQ(d.spi.read16(sreg(0, Chip::kSnTxRD)), d.spi.read16(sreg(0, Chip::kSnTxWR)));

    // One copy exactly across the end of the buffer and the 16-bit wrap at once.
    Chip fresh;
    Driver f(fresh);
    toEstablished(fresh, f);
    for (int i = 0; i < 31; ++i) {
        f.send(pattern(2048, i));
    }
    f.send(pattern(2040, 0));
    ASSERT_EQ(f.spi.read16(sreg(0, Chip::kSnTxWR)), 0xFFF8);
    fresh.takeSent();
    f.send("0123456789abcdef");
    EXPECT_EQ(fresh.takeSent(), "0123456789abcdef");
    EXPECT_EQ(f.spi.read(Chip::kTxMemory + 0x07FF), '7');
    EXPECT_EQ(f.spi.read(Chip::kTxMemory), '8');
    EXPECT_EQ(f.spi.read16(sreg(0, Chip::kSnTxRD)), 0x0008);
}

TEST(W5100Buffers, SendsGoOnlyToAConnectedPeer) {
    Chip chip;
    Driver d(chip);
    d.listen();
    d.send("nobody");
    EXPECT_EQ(chip.takeSent(), "");
    EXPECT_EQ(d.events(), 0);
    chip.connect({127, 0, 0, 1}, 1);
    chip.peerClosed();
    // In CLOSE_WAIT the firmware may still answer; what a SEND could not send stayed queued.
    d.send("bye");
    EXPECT_EQ(chip.takeSent(), "nobodybye");
}

TEST(W5100Buffers, ThePointersCarryOnAcrossConnections) {
    Chip chip;
    Driver d(chip);
    toEstablished(chip, d);
    chip.deliver("first");
    EXPECT_EQ(d.receive(), "first");
    d.send("one");
    chip.peerReset();
    d.listen();
    chip.connect({127, 0, 0, 1}, 2);
    EXPECT_EQ(d.spi.read16(sreg(0, Chip::kSnRxRD)), 5);
    EXPECT_EQ(d.spi.read16(sreg(0, Chip::kSnTxWR)), 3);
    chip.deliver("second");
    EXPECT_EQ(d.receive(), "second");
}

TEST(W5100Buffers, MemorySizeRegistersShareTheEightKilobytes) {
    // {RMSR/TMSR value, socket, size}: 1, 2, 4 or 8 KiB each in socket order; one that finds
    // too little left gets none.
    const std::vector<std::tuple<std::uint8_t, int, std::uint16_t>> cases = {
        {0x55, 3, 2048}, {0x00, 3, 1024}, {0x03, 0, 8192}, {0x03, 1, 0},
        {0x0A, 1, 4096}, {0x0A, 2, 0},    {0xF0, 0, 1024}, {0xF0, 2, 0},
    };
    for (const auto& [sizes, n, size] : cases) {
        Chip chip;
        Driver d(chip, n);
        d.spi.write(Chip::kTMSR, sizes);
        d.spi.write(Chip::kRMSR, sizes);
        EXPECT_EQ(d.freeSize(), size) << int{sizes} << " socket " << n;
        d.listen();
        chip.connect({127, 0, 0, 1}, 1);
        EXPECT_EQ(chip.rxRoom(), size) << int{sizes} << " socket " << n;
    }
    // With socket 0 at 8 KiB its buffers are the whole memory.
    Chip chip;
    Driver d(chip);
    d.spi.write(Chip::kRMSR, 0x03);
    toEstablished(chip, d);
    const std::string bytes = pattern(8192, 3);
    EXPECT_EQ(chip.deliver(bytes), 8192U);
    EXPECT_EQ(d.receive(Chip::kRxMemory, 0x1FFF), bytes);
}

} // namespace
} // namespace boardemu

namespace boardemu {
namespace {

// Not ready, the chip answers 0x00 to every byte of every frame and takes nothing; once ready it
// is the chip fresh from its reset, and the first socket to listen records what it was given.
TEST(W5100Model, ChipNotReadyTakesNothingAndTellsWhatItListensWith) {
    Chip chip;
    chip.setReady(false);
    const auto frame = [&chip](std::uint8_t opcode, std::uint16_t address, std::uint8_t data) {
        chip.select(true);
        std::vector<std::uint8_t> out;
        for (std::uint8_t b : {opcode, static_cast<std::uint8_t>(address >> 8),
                               static_cast<std::uint8_t>(address), data}) {
            out.push_back(chip.exchange(b));
        }
        chip.select(false);
        return out;
    };
    const std::vector<std::uint8_t> silent(4, 0x00);
    EXPECT_EQ(frame(Chip::kOpWrite, Chip::kSIPR, 192), silent);
    EXPECT_EQ(frame(Chip::kOpRead, Chip::kRTR, 0), silent) << "RTR reads as nothing";
    EXPECT_FALSE(chip.used());
    EXPECT_EQ(chip.peek(Chip::kSIPR), 0) << "a write taken while not ready";

    chip.setReady(true);
    Spi spi(chip);
    EXPECT_EQ(spi.read16(Chip::kRTR), 2000);
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> given = {
        {Chip::kGAR, {10, 0, 0, 1}},
        {Chip::kSUBR, {255, 255, 0, 0}},
        {Chip::kSHAR, {0x02, 0xAB, 0x00, 0x10, 0xFE, 0x7F}},
        {Chip::kSIPR, {10, 0, 3, 20}},
    };
    for (const auto& [at, bytes] : given) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            spi.write(static_cast<std::uint16_t>(at + i), bytes[i]);
        }
    }
    EXPECT_FALSE(chip.hasListened());
    Driver(chip, 1).listen(4242);
    EXPECT_TRUE(chip.hasListened());
    EXPECT_EQ(chip.listenedWith(),
              "ip 10.0.3.20 port 4242 mask 255.255.0.0 gateway 10.0.0.1 mac 02:ab:00:10:fe:7f");
    // What it holds later does not change what it first listened with.
    spi.write(Chip::kSIPR, 0);
    Driver(chip, 2).listen(1);
    EXPECT_EQ(chip.listenedWith().rfind("ip 10.0.3.20 port 4242 ", 0), 0U);
}

} // namespace
} // namespace boardemu
