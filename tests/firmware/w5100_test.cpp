// The Ethernet firmware's W5100 driver on the host, against a register file that plays the chip
// just far enough: commands are taken at once and move the status as the chip would, or (for a
// dead chip, or one still in its reset) every read returns one fixed byte.
#include "w5100.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace w5100;

struct FakeChip {
    FakeChip() { powerUp(); }

    std::array<uint8_t, 0x8000> mem{};
    std::vector<uint8_t> commands;
    // Where the chip's next received byte goes (the RX buffer's write pointer).
    uint16_t received = 0;
    int reads = 0;
    int writes = 0;
    int pauses = 0;
    // >= 0: a dead chip (or one held in its reset), every read returns this byte and nothing is
    // taken.
    int stuck = -1;
    // Writes to this address are lost this many more times (a write the chip did not take).
    uint16_t dropAt = 0;
    int drops = 0;
    int softResets = 0;
    // Values the received size shows at its next readings (one each, taken at the high byte).
    std::vector<uint16_t> sizeReadings;

    uint8_t read(uint16_t address) {
        ++reads;
        if (stuck >= 0) {
            return static_cast<uint8_t>(stuck);
        }
        if (address == kRxReceived && !sizeReadings.empty()) {
            set16(kRxReceived, sizeReadings.front());
            sizeReadings.erase(sizeReadings.begin());
        }
        return mem.at(address);
    }
    void write(uint16_t address, uint8_t value) {
        ++writes;
        if (stuck >= 0) {
            return;
        }
        if (drops > 0 && address == dropAt) {
            --drops;
            return;
        }
        mem.at(address) = value;
        if (address == kMode && (value & kModeReset) != 0) {
            ++softResets;
            powerUp();
        }
        if (address == kCommand) {
            take(value);
        }
    }
    void pause() { ++pauses; }

    // The registers as the chip leaves its reset: all 0 (no addresses, socket closed) but RTR.
    void powerUp() {
        std::fill(mem.begin(), mem.begin() + 0x0800, uint8_t{0});
        set16(0x0017, 2000);
    }
    std::vector<uint8_t> addresses() const {
        return {mem.begin() + kGateway, mem.begin() + kGateway + kAddressBytes};
    }

    void take(uint8_t command) {
        commands.push_back(command);
        mem[kCommand] = 0;
        switch (command) {
        case kOpen:
            mem[kStatus] = mem[kSocketMode] == kProtocolTcp ? kInit : kClosed;
            break;
        case kListen:
            mem[kStatus] = kListening;
            break;
        case kClose:
        case kDisconnect:
            mem[kStatus] = kClosed;
            break;
        case kReceive:
            set16(kRxReceived, static_cast<uint16_t>(received - get16(kRxRead)));
            break;
        default:
            break;
        }
    }

    uint16_t get16(uint16_t a) const { return static_cast<uint16_t>(mem[a] << 8 | mem[a + 1]); }
    void set16(uint16_t a, uint16_t v) {
        mem[a] = static_cast<uint8_t>(v >> 8);
        mem[a + 1] = static_cast<uint8_t>(v);
    }
    // A peer's bytes arriving in the RX buffer.
    void arrive(const std::string& bytes) {
        for (char c : bytes) {
            mem[bufferAddress(kRxBase, received++)] = static_cast<uint8_t>(c);
        }
        set16(kRxReceived, static_cast<uint16_t>(received - get16(kRxRead)));
    }
    // Puts both RX pointers at p, as after earlier traffic.
    void rxAt(uint16_t p) {
        received = p;
        set16(kRxRead, p);
    }
};

const Settings kSettings = {{0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED},
                            {192, 168, 1, 177},
                            {192, 168, 1, 1},
                            {255, 255, 255, 0},
                            8888};

// What the loop reads after one poll(): one take from the chip at the most.
std::string readRound(Server<FakeChip>& server) {
    std::string s;
    uint8_t byte;
    while (server.read(byte)) {
        s += static_cast<char>(byte);
    }
    return s;
}

struct W5100Driver : testing::Test {
    FakeChip chip;
    Server<FakeChip> server{chip, kSettings};

    // Started, and a peer connected.
    void connect() {
        server.begin();
        chip.mem[kStatus] = kEstablished;
        ASSERT_TRUE(server.poll(0));
        chip.commands.clear();
    }
};

// GAR, SUBR, SHAR, SIPR as the settings above put them.
const std::vector<uint8_t> kAddresses = {192,  168,  1,    1,    255,  255, 255, 0, 0xDE,
                                         0xAD, 0xBE, 0xEF, 0xFE, 0xED, 192, 168, 1, 177};

TEST_F(W5100Driver, BeginResetsSetsTheAddressesAndListensOnThePort) {
    server.begin();
    EXPECT_EQ(chip.mem[kMode], 0);
    EXPECT_EQ(chip.softResets, 1);
    EXPECT_EQ(chip.addresses(), kAddresses);
    EXPECT_EQ(chip.mem[kSocketMode], kProtocolTcp);
    EXPECT_EQ(chip.get16(kPort), 8888); // high byte first
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen}));
    EXPECT_EQ(chip.mem[kStatus], kListening);
    EXPECT_FALSE(server.poll(0)) << "no connection yet";
    uint8_t byte;
    EXPECT_FALSE(server.read(byte));
}

TEST_F(W5100Driver, ReceiveWrapsAroundTheBufferEndAndTheSixteenBitPointer) {
    connect();
    chip.rxAt(0xFFFC); // 4 bytes before the end of the buffer and of the pointer's range
    // 40 bytes: more than the driver takes at once, so it takes the chip's buffer in two goes.
    const std::string sent = "5041\r\n0044\r\n" + std::string(22, 'x') + "1045\r\n";
    chip.arrive(sent);
    server.poll(0);
    // One take per round: the loop gets back to its timers between them.
    EXPECT_EQ(readRound(server), sent.substr(0, 32));
    EXPECT_TRUE(server.idle());
    server.poll(0);
    EXPECT_EQ(readRound(server), sent.substr(32));
    EXPECT_EQ(chip.get16(kRxRead), static_cast<uint16_t>(0xFFFC + 40));
    server.poll(0);
    EXPECT_EQ(readRound(server), "");
    EXPECT_EQ(chip.get16(kRxReceived), 0);
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kReceive, kReceive}));
    EXPECT_TRUE(server.idle());
}

TEST_F(W5100Driver, SendWrapsAroundTheBufferEndAndCommandsSend) {
    connect();
    chip.set16(kTxFree, 2048);
    chip.set16(kTxWrite, 0x17FD); // 3 bytes before the end of the buffer
    const std::string answer = "`051T\r\n";
    server.write(reinterpret_cast<const uint8_t*>(answer.data()),
                 static_cast<uint8_t>(answer.size()));
    std::string inBuffer;
    for (uint16_t a : {0x47FD, 0x47FE, 0x47FF, 0x4000, 0x4001, 0x4002, 0x4003}) {
        inBuffer += static_cast<char>(chip.mem[a]);
    }
    EXPECT_EQ(inBuffer, answer);
    EXPECT_EQ(chip.get16(kTxWrite), 0x17FD + 7);
    EXPECT_EQ(chip.commands, std::vector<uint8_t>{kSend});
}

TEST_F(W5100Driver, AnswerIsDroppedWhenTheSendBufferStaysFull) {
    connect();
    chip.set16(kTxFree, 6);
    chip.set16(kTxWrite, 0x0100);
    const uint8_t answer[7] = {'`', '0', '5', '1', 'T', '\r', '\n'};
    server.write(answer, 7);
    EXPECT_EQ(chip.get16(kTxWrite), 0x0100);
    EXPECT_TRUE(chip.commands.empty());
    EXPECT_EQ(chip.mem[0x4100], 0);
}

TEST_F(W5100Driver, PeerThatClosesIsAnsweredThenDisconnectedAndTheNextIsAccepted) {
    connect();
    chip.arrive("5041\r\n");
    chip.mem[kStatus] = kCloseWait;
    EXPECT_FALSE(server.poll(0));
    EXPECT_TRUE(chip.commands.empty()) << "not closed while bytes remain";
    EXPECT_EQ(readRound(server), "5041\r\n");
    EXPECT_FALSE(server.poll(0));
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kReceive, kDisconnect}));
    // The chip reports the socket closed: the server listens again...
    chip.commands.clear();
    EXPECT_FALSE(server.poll(0));
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen}));
    // ...and the next peer is a new connection.
    chip.mem[kStatus] = kEstablished;
    EXPECT_TRUE(server.poll(0));
    EXPECT_FALSE(server.poll(0));
}

TEST_F(W5100Driver, ResetOrTimeOutListensAgainAndSendsNothingMeanwhile) {
    connect();
    chip.mem[kStatus] = kClosed;
    EXPECT_FALSE(server.poll(0));
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen}));
    chip.commands.clear();
    const uint8_t answer[3] = {'x', '\r', '\n'};
    server.write(answer, 3);
    uint8_t byte;
    EXPECT_FALSE(server.read(byte));
    EXPECT_TRUE(chip.commands.empty());
    chip.mem[kStatus] = kEstablished;
    EXPECT_TRUE(server.poll(0));
}

TEST_F(W5100Driver, ConnectionClosedBeforeItWasSeenIsStillServed) {
    server.begin();
    chip.arrive("5041\r\n");
    chip.mem[kStatus] = kCloseWait;
    EXPECT_TRUE(server.poll(0));
    EXPECT_EQ(readRound(server), "5041\r\n");
}

TEST_F(W5100Driver, UnexpectedStatusClosesAndListensAgain) {
    for (const uint8_t status : {uint8_t{0x22}, uint8_t{0x15}, uint8_t{kInit}, uint8_t{0xFF}}) {
        connect();
        chip.mem[kStatus] = status;
        EXPECT_FALSE(server.poll(0)) << int{status};
        EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen})) << int{status};
    }
}

TEST_F(W5100Driver, SizeRegisterIsReadUntilTwoReadingsAgree) {
    connect();
    chip.arrive("5041\r\n");
    // A reading torn by the chip's update between its two bytes (0x0106), then the true size:
    // the driver takes the 6 bytes, not 32 with garbage after them.
    chip.sizeReadings = {0x0106, 0x0006, 0x0006};
    EXPECT_EQ(readRound(server), "5041\r\n");
    EXPECT_EQ(chip.get16(kRxRead), 6);
}

TEST_F(W5100Driver, ChipThatResetItselfIsResetAndGivenItsAddressesBeforeListeningAgain) {
    connect();
    // The chip alone went through its reset (a dip in its supply): the connection is gone and so
    // are the addresses. Listening now would listen at 0.0.0.0.
    chip.powerUp();
    EXPECT_FALSE(server.poll(1));
    EXPECT_EQ(chip.commands, std::vector<uint8_t>{kClose}) << "opened without its addresses";
    EXPECT_EQ(chip.softResets, 2);
    EXPECT_FALSE(server.poll(2));
    EXPECT_EQ(chip.addresses(), kAddresses);
    EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kClose, kOpen, kListen}));
    chip.mem[kStatus] = kEstablished;
    EXPECT_TRUE(server.poll(3));
}

// A chip still in its reset when the processor starts takes no write and answers one level
// throughout (a line nobody drives). The server waits for it to answer as a chip out of its
// reset, then gives it the addresses and listens.
TEST(W5100BringUp, ChipStillInItsResetIsBroughtUpOnceItAnswers) {
    for (const int level : {0x00, 0xFF}) {
        FakeChip chip;
        chip.stuck = level;
        Server<FakeChip> server(chip, kSettings);
        server.begin();
        for (uint16_t t = 1; t <= 300; ++t) {
            EXPECT_FALSE(server.poll(t));
        }
        EXPECT_FALSE(server.up()) << level;
        chip.stuck = -1;
        EXPECT_TRUE(chip.commands.empty()) << level;
        EXPECT_EQ(chip.addresses(), std::vector<uint8_t>(kAddressBytes, 0)) << level;
        EXPECT_FALSE(server.poll(301)) << level;
        EXPECT_TRUE(server.up()) << level;
        EXPECT_EQ(chip.addresses(), kAddresses) << level;
        EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen})) << level;
        EXPECT_EQ(chip.mem[kStatus], kListening) << level;
    }
}

TEST(W5100BringUp, AddressThatDoesNotReadBackIsWrittenAgainBeforeTheServerListens) {
    for (const uint16_t at : {kGateway, static_cast<uint16_t>(kMac + 5), kIp, kSubnet}) {
        FakeChip chip;
        chip.dropAt = at;
        chip.drops = 2; // lost at begin() and at the first retry
        Server<FakeChip> server(chip, kSettings);
        server.begin();
        EXPECT_FALSE(server.poll(1)) << at;
        EXPECT_TRUE(chip.commands.empty()) << "listened with a wrong address at " << at;
        EXPECT_FALSE(server.poll(2)) << at;
        EXPECT_EQ(chip.addresses(), kAddresses) << at;
        EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen})) << at;
    }
}

// The silence that gives a connection up counts from its start or from its last answer (the
// board answers valid requests only; other bytes do not count), on a clock that wraps.
TEST(W5100IdleClose, SilentConnectionIsClosedAndTheSocketListensAgain) {
    struct Case {
        const char* name;
        uint16_t connectAt;
        std::vector<uint16_t> answersAt;
        std::vector<uint16_t> junkAt;
        uint16_t closesAt;
    };
    const std::vector<Case> cases = {
        {"nothing ever asked", 1000, {}, {}, 1000 + kIdleCloseMs},
        {"bytes but no valid request", 1000, {}, {1500, 8000}, 1000 + kIdleCloseMs},
        {"answers keep it", 1000, {2000, 3000, 9000}, {}, 9000 + kIdleCloseMs},
        {"across the clock's wrap",
         65000,
         {65500},
         {},
         static_cast<uint16_t>(65500 + kIdleCloseMs)},
    };
    const uint8_t answer[7] = {'1', '0', '4', '5', '\r', '\n', 0};
    for (const Case& c : cases) {
        FakeChip chip;
        Server<FakeChip> server(chip, kSettings);
        server.begin();
        chip.set16(kTxFree, 2048);
        chip.mem[kStatus] = kEstablished;
        ASSERT_TRUE(server.poll(c.connectAt)) << c.name;
        const auto has = [](const std::vector<uint16_t>& v, uint16_t t) {
            return std::find(v.begin(), v.end(), t) != v.end();
        };
        for (uint16_t t = c.connectAt + 1; t != static_cast<uint16_t>(c.closesAt + 1); ++t) {
            chip.commands.clear();
            if (has(c.junkAt, t)) {
                chip.arrive("junk\r\n");
            }
            server.poll(t);
            readRound(server);
            if (has(c.answersAt, t)) {
                server.write(answer, 6);
            }
            const bool closed = !chip.commands.empty() && chip.commands.front() == kClose;
            ASSERT_EQ(closed, t == c.closesAt) << c.name << " at " << t;
        }
        EXPECT_EQ(chip.commands, (std::vector<uint8_t>{kClose, kOpen, kListen})) << c.name;
        // The next monitor is taken at once.
        chip.mem[kStatus] = kEstablished;
        EXPECT_TRUE(server.poll(static_cast<uint16_t>(c.closesAt + 1))) << c.name;
    }
}

// A chip that does not answer: every read gives the same byte (a floating or pulled line). The
// driver must give up on each wait and return, so the loop and its watchdog go on.
TEST(W5100DeadChip, EveryCallReturnsAfterBoundedWaits) {
    for (const int stuck : {0x00, 0xFF, 0x17}) {
        FakeChip chip;
        chip.stuck = stuck;
        Server<FakeChip> server(chip, kSettings);
        server.begin();
        EXPECT_LE(chip.pauses, kMaxResetPauses) << stuck;
        for (int i = 0; i < 3; ++i) {
            server.poll(0);
            uint8_t byte;
            while (server.read(byte)) {
            }
            const uint8_t answer[7] = {'`', '0', '5', '1', 'T', '\r', '\n'};
            server.write(answer, 7);
        }
        // Generous: a few thousand accesses are milliseconds on the SPI bus.
        EXPECT_LT(chip.reads, 20 * kMaxPolls * 4) << stuck;
    }
}

} // namespace
