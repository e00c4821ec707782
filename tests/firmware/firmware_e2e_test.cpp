// The real monitor against the real firmware images, run in boardemu: the UART image over the
// emulated serial bridge and the Ethernet image over the emulated W5100, each with the same
// transcripts as against boardsim, the LED's safety when the monitor dies, hostile input on the
// wire, a board that resets the connection and a monitor that comes back.
#include "emulated_board.hpp"
#include "harness.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace t = e2e::tr;
using Clock = std::chrono::steady_clock;

// The simulated time at the end of a line "led on at 1.234 s"; -1 when there is none.
double simSeconds(const std::string& line) {
    const auto at = line.find(" at ");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 4);
}

// The answers are held back like boardsim's, so the monitor is always already waiting for them.
const std::vector<std::string> kSteady = {"--answer-delay", std::to_string(Board::kAnswerDelayMs)};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> kQuietPlayer = {"PATH=" STANDIN_PLAYER_DIR ":/usr/bin:/bin",
                                               "STANDIN_PLAYER_LOG=/dev/null"};

// The session, wire and safety tests run once for each image.
const std::vector<Image> kImages = {{"uart", BOARD_ELF, {}},
                                    {"ethernet", BOARD_ETH_ELF, {"--ethernet"}}};

class ImageTest : public testing::TestWithParam<Image> {};

std::string imageName(const testing::TestParamInfo<Image>& info) {
    return info.param.name;
}

using FirmwareSession = ImageTest;
INSTANTIATE_TEST_SUITE_P(Images, FirmwareSession, testing::ValuesIn(kImages), imageName);

TEST_P(FirmwareSession, SwitchOnMotionInOneCycleThenSwitchOff) {
    EmulatedBoard board(GetParam(), with(kSteady, {"--switch", "on", "--motion", "on"}));
    Outcome run;
    std::thread monitor([&] { run = runMonitor(board.answers(), 30s, kQuietPlayer); });

    // The LED lines come as the monitor's LED requests are carried out; the pin changes made
    // then are read in the next cycle, a second later.
    const std::string on = board.awaitLine("led ", 10s);
    board.command("motion off");
    const std::string off = board.awaitLine("led ", 10s);
    board.command("switch off");
    monitor.join();

    EXPECT_EQ(on.rfind("led on at ", 0), 0U) << on;
    EXPECT_EQ(off.rfind("led off at ", 0), 0U) << off;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    const std::string startup = t::prompts() + t::connected(board.port());
    t::expectAlarmTranscript(
        run.out, startup +
                     // motion: LED on, the alarm armed
                     t::isSwitchOn(t::kSwitchOn, true) + t::isMotionDetected(t::kMotion, true) +
                     t::ledOn() + L("@playSound") + L("  initializing") + t::alive() +
                     // no motion: LED off
                     t::isSwitchOn(t::kSwitchOn, true) + t::isMotionDetected(t::kNoMotion, false) +
                     t::ledOff() + t::alive() +
                     // switch off
                     t::isSwitchOn(t::kSwitchOff, false) + t::ledOff() + t::closed());
    EXPECT_EQ(requestCodes(board.log()), "1235"
                                         "1245"
                                         "14");
    EXPECT_EQ(board.quit(), 0);
    // The last LED request found the LED off already: no further change.
    EXPECT_EQ(board.rest(), "");
}

// A short session: the switch is off from the start.
std::string switchOffSession(const EmulatedBoard& board) {
    return t::prompts() + t::connected(board.port()) + t::isSwitchOn(t::kSwitchOff, false) +
           t::ledOff() + t::closed();
}

TEST_P(FirmwareSession, MonitorConnectsTwiceInARow) {
    EmulatedBoard board(GetParam(), kSteady);
    for (int i = 1; i <= 2; ++i) {
        const Outcome run = runMonitor(board.answers(), 30s, kQuietPlayer);
        EXPECT_EQ(run.status, 0) << "run " << i;
        EXPECT_EQ(run.out, switchOffSession(board)) << "run " << i;
    }
    EXPECT_EQ(requestCodes(board.log()), "14"
                                         "14");
    EXPECT_EQ(board.quit(), 0);
}

TEST_P(FirmwareSession, ConnectionResetIsReportedAndTheNextConnectionServed) {
    // The monitor's requests are held back half a second, so the reset comes while it waits for
    // the answer to its keep-alive. It reports the reset as it would a real board's, and ends.
    EmulatedBoard board(GetParam(), {"--answer-delay", "500", "--switch", "on", "--motion", "on"});
    Outcome run;
    std::thread monitor([&] { run = runMonitor(board.answers(), 30s, kQuietPlayer); });
    const auto deadline = Clock::now() + 15s;
    while (requestCodes(board.log()) != "1235" && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    board.command("reset");
    monitor.join();
    EXPECT_EQ(run.status, 0);
    t::expectAlarmTranscript(
        run.out, t::prompts() + t::connected(board.port()) + t::isSwitchOn(t::kSwitchOn, true) +
                     t::isMotionDetected(t::kMotion, true) + t::ledOn() + L("@playSound") +
                     L("  initializing") + L("@sendAliveMsg") + t::send('5') + t::resetByBoard());
    // The board takes the next monitor.
    board.command("switch off");
    const Outcome next = runMonitor(board.answers(), 30s, kQuietPlayer);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out, switchOffSession(board));
    EXPECT_EQ(requestCodes(board.log()), "1235"
                                         "14");
    EXPECT_EQ(board.quit(), 0);
}

using FirmwareWire = ImageTest;
INSTANTIATE_TEST_SUITE_P(Images, FirmwareWire, testing::ValuesIn(kImages), imageName);

TEST_P(FirmwareWire, BadLinesGetNoAnswerAndTheNextGoodOneDoes) {
    EmulatedBoard board(GetParam(), {"--switch", "on"});
    Client c(board.port());
    // Each of these is ignored by the firmware; only the last request is answered.
    c.send("4041\r\n"                  // bad checksum
           "5091\r\n"                  // length past the line
           "2046\r\n"                  // unknown request
           "\r\n"                      // nothing
           "5041xxxxxxxxxxxxxxxxx\r\n" // 21 bytes: one too many for the line buffer
           "5041\r\n");
    EXPECT_EQ(c.line(), "`051T\r\n");
    // Six kilobytes without a line end (more than every buffer on the way): read to the end,
    // dropped, and the board goes on.
    c.send(std::string(6000, '5') + "\r\n5041\r\n");
    EXPECT_EQ(c.line(10s), "`051T\r\n");
    EXPECT_EQ(board.quit(), 0);
}

TEST_P(FirmwareWire, HalfALineIsDroppedAfterASecondOfSilence) {
    EmulatedBoard board(GetParam(), {"--switch", "on"});
    Client c(board.port());
    c.send("50");
    std::this_thread::sleep_for(400ms);
    c.send("41\r\n");
    EXPECT_EQ(c.line(), "`051T\r\n") << "pieces within a second make one line";
    c.send("60");
    std::this_thread::sleep_for(1200ms);
    c.send("5041\r\n");
    EXPECT_EQ(c.line(), "`051T\r\n") << "the half line was not dropped";
}

TEST_P(FirmwareWire, OneConnectionAtATimeAndTheNextAfterIt) {
    EmulatedBoard board(GetParam(), {});
    auto first = std::make_unique<Client>(board.port());
    first->send("1045\r\n");
    EXPECT_EQ(first->line(), "1045\r\n");
    // A second monitor waits while the first is connected...
    Client second(board.port());
    second.send("5041\r\n");
    EXPECT_EQ(second.line(300ms), "");
    first->send("5041\r\n");
    EXPECT_EQ(first->line(), "r051F\r\n");
    // ...and is served once the first has gone.
    first.reset();
    EXPECT_EQ(second.line(), "r051F\r\n");
}

// boardmon running with the operator's answers and its trace thrown away, until it is killed.
class DoomedMonitor {
public:
    explicit DoomedMonitor(const std::string& answers) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = monitorCommand();
        std::vector<char*> cargs;
        for (std::string& a : argv) {
            cargs.push_back(a.data());
        }
        cargs.push_back(nullptr);
        std::vector<std::string> env = {"PATH=" STANDIN_PLAYER_DIR ":/usr/bin:/bin",
                                        "STANDIN_PLAYER_LOG=/dev/null"};
        std::vector<char*> cenv;
        for (std::string& e : env) {
            cenv.push_back(e.data());
        }
        cenv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        if (rc != 0) {
            close(in[1]);
            throw std::runtime_error("cannot start boardmon");
        }
        [[maybe_unused]] const auto n = write(in[1], answers.data(), answers.size());
        close(in[1]);
    }
    ~DoomedMonitor() { kill(); }
    DoomedMonitor(const DoomedMonitor&) = delete;
    DoomedMonitor& operator=(const DoomedMonitor&) = delete;

    // SIGKILL and reap; true when it was still running.
    bool kill() {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
};

using FirmwareSafety = ImageTest;
INSTANTIATE_TEST_SUITE_P(Images, FirmwareSafety, testing::ValuesIn(kImages), imageName);

TEST_P(FirmwareSafety, LedGoesOffFiveSecondsAfterTheMonitorDies) {
    const auto started = Clock::now();
    EmulatedBoard board(GetParam(), {"--switch", "on", "--motion", "on"});
    DoomedMonitor monitor(board.answers());
    // Killed as soon as it has turned the LED on: it dies in the middle of its first cycle.
    const std::string on = board.awaitLine("led ", 10s);
    ASSERT_TRUE(monitor.kill()) << "the monitor ended by itself";
    const auto killed = Clock::now();
    ASSERT_EQ(on.rfind("led on at ", 0), 0U) << on;

    const std::string off = board.awaitLine("led ", 10s);
    const auto seen = Clock::now();
    ASSERT_EQ(off.rfind("led off at ", 0), 0U) << off;
    // The last request was the LED's own or, at most, the keep-alive right after it; the
    // firmware's clock counts in ticks of 10 ms (1 ms in the Ethernet image).
    const double silence = simSeconds(off) - simSeconds(on);
    EXPECT_GE(silence, 4.99) << on << " / " << off;
    EXPECT_LE(silence, 5.3) << on << " / " << off;
    // Paced: the emulated seconds were real ones.
    const double wall = std::chrono::duration<double>(seen - started).count();
    EXPECT_NEAR(wall, simSeconds(off), 0.5);
    EXPECT_GE(std::chrono::duration<double>(seen - killed).count(), 4.5);
}

// boardemu itself: what it refuses, and what it makes of a careless standard input.
TEST(BoardemuProcess, RefusesBadArgumentsAndImages) {
    char junk[] = "/tmp/boardemu-junk-XXXXXX";
    const int fd = mkstemp(junk);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd,
                    "\x7f"
                    "ELF not really",
                    15),
              15);
    close(fd);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, 2, "no firmware image given"},
        {{"--switch", "maybe", BOARD_ELF}, 2, "--switch takes on or off"},
        {{"--listen", "nowhere", BOARD_ELF}, 2, "bad --listen"},
        {{"/nonexistent/board.elf"}, 1, "cannot read /nonexistent/board.elf"},
        {{junk}, 1, "is not an AVR ELF executable"},
        {{"/bin/sh"}, 1, "is not an AVR ELF executable"}, // an ELF for another machine
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {BOARDEMU_BINARY, "--listen", "127.0.0.1:0"};
        if (c.status == 2 && c.args.empty()) {
            argv = {BOARDEMU_BINARY};
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Arrangement how;
        how.in = Stdin::DevNull;
        how.limit = 10s;
        const Outcome run = runArranged(argv, how);
        EXPECT_EQ(run.status, c.status) << c.says;
        EXPECT_EQ(run.err.rfind("boardemu: ", 0), 0U) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.says;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("usage: boardemu"), std::string::npos) << c.says;
        }
    }
    std::remove(junk);
}

// A UART image never opens a socket on the W5100. Whoever waits for the listening line still
// gets it, once the firmware has had 3 s, saying that nothing will answer.
TEST(BoardemuProcess, ImageThatNeverListensOnTheChipIsReported) {
    EmulatedBoard board({"uart-on-ethernet", BOARD_ELF, {"--ethernet"}}, {});
    EXPECT_EQ(board.listening(), "listening on 127.0.0.1:" + std::to_string(board.port()) +
                                     " (the chip is not listening)");
    EXPECT_EQ(board.quit(), 0);
}

TEST(BoardemuProcess, CarelessStandardInputIsReportedAndTheBoardRunsOn) {
    Arrangement how;
    // Binary junk, a line far too long, a wrong command, then a working one and quit, which the
    // end of the input alone would not be.
    how.input = std::string("\0\xff\x01junk\n", 8) + std::string(100000, 'x') +
                "\nswitch sideways\nmotion on\n\nquit";
    how.limit = 10s;
    const Outcome run = runArranged({BOARDEMU_BINARY, "--listen", "127.0.0.1:0", BOARD_ELF}, how);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("listening on 127.0.0.1:", 0), 0U) << run.out;
    EXPECT_NE(run.err.find("longer than 256 bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unknown command"), std::string::npos) << run.err;

    // Standard input at its end from the start: the board keeps running until it is stopped.
    Arrangement idle;
    idle.in = Stdin::Closed;
    idle.limit = 1500ms;
    const Outcome still =
        runArranged({BOARDEMU_BINARY, "--listen", "127.0.0.1:0", BOARD_ELF}, idle);
    EXPECT_TRUE(still.timedOut) << still.err;
}

} // namespace
