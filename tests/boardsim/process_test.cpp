// The built program on real loopback sockets: what it prints, what it answers, how it ends.
// Expected answers are spelled out by hand from the packet rules.
#include "process.hpp"
#include "temp_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boardsim_test::readFile;
using boardsim_test::TempDir;

// Only there so that a broken build fails the test instead of hanging it.
constexpr auto kPatience = 20s;

// getline drops each LF; text after the last LF is still kept as a final line.
std::vector<std::string> fileLines(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(p));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// boardsim as a child process with its stdout and stderr on pipes.
// The log of a run that served one monitor from 127.0.0.1, after its accept line.
std::vector<std::string> exchangeAfterAccept(const fs::path& log) {
    const auto lines = fileLines(log);
    // ADD_FAILURE rather than ASSERT, because the function returns a value; the empty result also
    // makes the caller's comparison fail.
    if (lines.empty()) {
        ADD_FAILURE() << "empty log";
        return {};
    }
    // rfind at position 0 is a prefix test; the rest of the line holds the client's port, which
    // changes from run to run.
    EXPECT_EQ(lines[0].rfind("accept 127.0.0.1:", 0), 0U) << lines[0];
    return {lines.begin() + 1, lines.end()};
}

// Runs the program under test. If starting the child throws, child_ stays null and every method
// returns its fallback (empty text, -1, or nothing) instead of crashing the test.
class Boardsim {
public:
    explicit Boardsim(const std::vector<std::string>& args) {
        testsupport::ChildSpec spec;
        spec.argv = {BOARDSIM_EXE};
        // The test's arguments follow the program path in argv.
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        // Both streams are piped so tests can read the listening line and the error message, and
        // check that stdout carries nothing else.
        spec.out = testsupport::Stream::pipe();
        spec.err = testsupport::Stream::pipe();
        try {
            child_ = std::make_unique<testsupport::Child>(spec);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }

    // The first stdout line, without its LF; empty when the program ended without one.
    std::string firstLine() {
        std::string line;
        char c = 0;
        const int out = child_ ? child_->out() : -1;
        // Reads one byte at a time, so nothing past the first LF is taken from the pipe and
        // restOfStdout still sees it. Each byte may wait up to kPatience, and end of file (read
        // returning 0) stops the loop.
        while (out >= 0 && waitReadable(out) && ::read(out, &c, 1) == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }

    // The port from "listening on ADDRESS:PORT".
    int port() {
        const std::string line = firstLine();
        EXPECT_EQ(line.rfind("listening on ", 0), 0U) << line;
        // The last colon is taken so that "[::1]:40000" still yields 40000; with no colon at all,
        // the result is -1.
        const auto colon = line.rfind(':');
        return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
    }

    // Exit status, or -1 when it did not exit in time (or died of a signal).
    int wait() {
        if (!child_) {
            return -1;
        }
        // A child that outlives kPatience is left to exitStatus, which then gives -1.
        child_->wait(kPatience);
        return child_->exitStatus();
    }

    void signal(int sig) const {
        // Never kill(-1, ...): that would reach every process of this user.
        if (child_ && child_->pid() > 0) {
            ::kill(child_->pid(), sig);
        }
    }
    // What is left on a stream once the program has ended.
    std::string restOfStdout() const { return child_ ? drain(child_->out()) : ""; }
    std::string stderrText() const { return child_ ? drain(child_->err()) : ""; }

private:
    static bool waitReadable(int fd) {
        pollfd p{fd, POLLIN, 0};
        // The poll timeout is kPatience in milliseconds, 20000.
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) > 0;
    }
    static std::string drain(int fd) {
        std::string s;
        char buf[4096];
        while (waitReadable(fd)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // 0 is end of file, once every writer of the pipe has gone; a negative value is a read
            // error.
            if (n <= 0) {
                break;
            }
            s.append(buf, static_cast<std::size_t>(n));
        }
        return s;
    }

    std::unique_ptr<testsupport::Child> child_;
};

// A blocking TCP connection to the loopback address on the given port. Every receive gives up
// after kPatience, so a missing answer fails the test instead of hanging it.
class Client {
public:
    explicit Client(int port, int family = AF_INET) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // With SO_RCVTIMEO set, recv returns -1 when no byte arrives in time.
        timeval tv{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int rc = -1;
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            a.sin6_addr = in6addr_loopback;
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // EXPECT rather than ASSERT, since a constructor cannot return early from the test.
        EXPECT_EQ(rc, 0) << std::strerror(errno);
    }
    ~Client() { close(); }

    void send(std::string_view bytes) const {
        // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE instead of raising
        // SIGPIPE in the test process.
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Exactly n bytes, or fewer when the connection ends first.
    std::string read(std::size_t n) {
        std::string s;
        char buf[65536];
        while (s.size() < n) {
            // Each receive is capped at what is still wanted, so bytes past n stay in the socket
            // for the next call.
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - s.size()), 0);
            if (got <= 0) {
                // Keeps the cause of a short read: 0 for an orderly close, otherwise the errno,
                // such as a timeout or a reset.
                lastErrno = got < 0 ? errno : 0;
                break;
            }
            s.append(buf, static_cast<std::size_t>(got));
        }
        return s;
    }

    // How the connection ended: 0 for an orderly close, otherwise the errno of the receive.
    int endOfStream() {
        char c = 0;
        const ssize_t got = ::recv(fd_, &c, 1, 0);
        // Any byte that arrives here is itself a failure, and is printed.
        EXPECT_LE(got, 0) << "unexpected byte " << c;
        // A timeout also lands here, as errno EAGAIN or EWOULDBLOCK, not 0.
        return got == 0 ? 0 : errno;
    }

    // Safe to call twice: the destructor calls it again after an explicit close.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int lastErrno = 0;

private:
    int fd_ = -1;
};

TEST(BoardsimProcess, AnswersRequestsAndLogsTheExactBytes) {
    const TempDir dir;
    const fs::path log = dir / "exchange.log";
    // Port 0 lets the kernel choose a free port, which port() reads from the listening line.
    Boardsim sim({"--listen", "127.0.0.1:0", "--once", "--cycles", "oM.", "--log", log});
    const int port = sim.port();
    ASSERT_GT(port, 0);
    {
        Client c(port);
        // Worked from the packet rules: the length field "04" and payload "1" XOR to '5', the
        // checksum byte. Cycle 'o' turns the switch on, so the answer is "1T" under checksum '`'.
        c.send("5041\r\n");
        EXPECT_EQ(c.read(7), "`051T\r\n");
        c.send("6042\r\n");
        // The motion query after an 'o' cycle reports F.
        EXPECT_EQ(c.read(7), "q052F\r\n");
        c.send("5041\r\n6042\r\n");
        // Two requests in one write are answered separately. The second switch query reads cycle
        // 'M', so motion is now T.
        EXPECT_EQ(c.read(14), "`051T\r\nc052T\r\n");
        c.send("7043\r\n0044\r\n1045\r\n");
        // Codes 3, 4 and 5 are answered with the request packet unchanged.
        EXPECT_EQ(c.read(18), "7043\r\n0044\r\n1045\r\n");
        c.send("5041\r\n50");
        // The third switch query reads '.', so the switch is off. The trailing "50" has no CR LF
        // and is logged as a partial line when the client closes at the end of this block.
        EXPECT_EQ(c.read(7), "r051F\r\n");
    }
    // With --once the program exits 0 once its single connection ends.
    EXPECT_EQ(sim.wait(), 0);
    // Nothing beyond the listening line reaches stdout.
    EXPECT_EQ(sim.restOfStdout(), "");

    // Each request line and answer is logged separately, quoted with CR and LF escaped, even when
    // several travelled in one write.
    EXPECT_EQ(exchangeAfterAccept(log),
              (std::vector<std::string>{
                  R"(rx "5041\r\n")", R"(tx "`051T\r\n")", R"(rx "6042\r\n")", R"(tx "q052F\r\n")",
                  R"(rx "5041\r\n")", R"(tx "`051T\r\n")", R"(rx "6042\r\n")", R"(tx "c052T\r\n")",
                  R"(rx "7043\r\n")", R"(tx "7043\r\n")", R"(rx "0044\r\n")", R"(tx "0044\r\n")",
                  R"(rx "1045\r\n")", R"(tx "1045\r\n")", R"(rx "5041\r\n")", R"(tx "r051F\r\n")",
                  R"(rx-partial "50")", "eof", "close"}));
}

// The board's own line rules, with its real timer: the one test here that waits for it.
TEST(BoardsimProcess, DropsALineTooLongAndAHalfLineLeftForASecond) {
    const TempDir dir;
    const fs::path log = dir / "exchange.log";
    Boardsim sim({"--listen", "127.0.0.1:0", "--once", "--cycles", "o.", "--log", log});
    const int port = sim.port();
    ASSERT_GT(port, 0);
    // 21 bytes before the CR LF, one more than the twenty a board keeps.
    const std::string tooLong = "5041" + std::string(17, 'x');
    {
        Client c(port);
        c.send(tooLong + "\r\n60");
        // Polls the log until the timer has dropped the half line "60", so that the "42" sent next
        // starts a new line instead of completing "6042".
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        const std::string dropped = R"(rx-partial "60")";
        auto lines = fileLines(log);
        while (std::find(lines.begin(), lines.end(), dropped) == lines.end() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            lines = fileLines(log);
        }
        // "42\r\n" is then a bad line, and only 5041 is answered.
        c.send("42\r\n5041\r\n");
        // Had either line been answered, the switch would have read its first cycle there.
        EXPECT_EQ(c.read(7), "`051T\r\n");
    }
    EXPECT_EQ(sim.wait(), 0);
    // The "\\r\\n" in these strings is a literal backslash pair, as the log writes CR and LF.
    EXPECT_EQ(exchangeAfterAccept(log),
              (std::vector<std::string>{
                  "rx \"" + tooLong + "\\r\\n\"", "bad-request \"" + tooLong + "\\r\\n\"",
                  R"(rx-partial "60")", R"(rx "42\r\n")", R"(bad-request "42\r\n")",
                  R"(rx "5041\r\n")", R"(tx "`051T\r\n")", "eof", "close"}));
}

TEST(BoardsimProcess, ServesOneMonitorAfterAnotherAndStopsOnSigterm) {
    // Without --once the program serves connections one after another until a signal arrives.
    Boardsim sim({"--listen", "127.0.0.1:0", "--cycles", "M", "--log", "/dev/null"});
    const int port = sim.port();
    ASSERT_GT(port, 0);
    for (int round = 0; round < 2; ++round) {
        Client c(port);
        c.send("5041\r\n6042\r\n5041\r\n");
        // Both rounds get the same answers, so the cycle list starts over for each connection; the
        // second switch query of each reads the list's end and gets off.
        EXPECT_EQ(c.read(21), "`051T\r\nc052T\r\nr051F\r\n") << "connection " << round;
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

TEST(BoardsimProcess, SigintWhileAMonitorIsConnectedExitsCleanly) {
    // raw=wait sends the bytes "wait" before a 600000 ms delay, so the signal arrives while the
    // program is blocked in that delay.
    Boardsim sim({"--listen", "127.0.0.1:0", "--fault", "1:raw=wait", "--fault", "1:delay=600000"});
    const int port = sim.port();
    ASSERT_GT(port, 0);
    Client c(port);
    c.send("5041\r\n");
    // Once this arrives boardsim is in the middle of the delay.
    ASSERT_EQ(c.read(4), "wait");
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(), 0);
    // 0 means the monitor saw an orderly close, not a reset.
    EXPECT_EQ(c.endOfStream(), 0);
}

TEST(BoardsimProcess, CloseAndResetEndTheConnectionDifferently) {
    {
        // The close fault on request 2 replaces its answer with an orderly close, which the client
        // sees as end of stream (0).
        Boardsim sim({"--listen", "127.0.0.1:0", "--once", "--fault", "2:close"});
        Client c(sim.port());
        c.send("5041\r\n");
        EXPECT_EQ(c.read(7), "`051T\r\n");
        c.send("6042\r\n");
        EXPECT_EQ(c.endOfStream(), 0);
        c.close();
        EXPECT_EQ(sim.wait(), 0);
    }
    {
        // The reset fault aborts the connection, which the client sees as ECONNRESET instead of an
        // orderly close.
        Boardsim sim({"--listen", "127.0.0.1:0", "--once", "--fault", "1:reset"});
        Client c(sim.port());
        c.send("5041\r\n");
        EXPECT_EQ(c.endOfStream(), ECONNRESET);
        EXPECT_EQ(sim.wait(), 0);
    }
}

TEST(BoardsimProcess, FloodArrivesWholeAndAnAbandonedFloodDoesNotKillIt) {
    const TempDir dir;
    const fs::path log = dir / "flood.log";
    // 3M is 3 << 20 bytes, 3145728, as the log line below confirms. 8G on request 2 is far more
    // than the client ever reads.
    Boardsim sim({"--listen", "127.0.0.1:0", "--log", log, "--fault", "1:flood=3M", "--fault",
                  "2:flood=8G"});
    const int port = sim.port();
    ASSERT_GT(port, 0);
    {
        Client c(port);
        c.send("5041\r\n");
        const std::string flood = c.read(3 << 20);
        EXPECT_EQ(flood.size(), 3U << 20);
        // The flood carries no CR or LF.
        EXPECT_EQ(flood.find_first_of("\r\n"), std::string::npos);
        // The flood replaced the answer: the next bytes belong to the next request.
        c.send("6042\r\n");
        // Only 100000 bytes of the second flood are read before the client closes, so the
        // program's send fails while it is streaming.
        EXPECT_EQ(c.read(100000).size(), 100000U);
    }
    // The monitor left in the middle of the flood; boardsim still takes the next one, and the
    // fault plan starts over with it.
    Client again(port);
    again.send("6042\r\n");
    // The new connection's first request hits fault 1 again. The flood bytes are all 'A'.
    EXPECT_EQ(again.read(3 << 20), std::string(3 << 20, 'A'));
    again.close();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);

    const std::string text = readFile(log);
    EXPECT_NE(text.find("tx flood 3145728 bytes\n"), std::string::npos) << text;
    // The failed send of the abandoned flood is logged with its error.
    EXPECT_NE(text.find("\nlost send: "), std::string::npos) << text;
}

TEST(BoardsimProcess, PortInUseIsARuntimeFailure) {
    // The first instance keeps its port bound, so the second cannot bind the same address.
    Boardsim first({"--listen", "127.0.0.1:0"});
    const int port = first.port();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Boardsim second({"--listen", address});
    // Exit status 1 is a runtime failure; the single stderr line names the address.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.restOfStdout(), "");
    const std::string err = second.stderrText();
    EXPECT_EQ(err.rfind("boardsim: ", 0), 0U) << err;
    EXPECT_NE(err.find(address), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

struct BadRun {
    std::vector<std::string> args;
    int status;
};

TEST(BoardsimProcess, BadInputGivesOneMessageAndTheRightStatus) {
    // Usage errors exit 2, and runtime failures such as an unopenable log or an unreadable cycles
    // file exit 1. Answer faults are rejected for accept.
    const std::vector<BadRun> runs = {
        {{"--bogus"}, 2},
        {{"--listen", "127.0.0.1:99999"}, 2},
        {{"--cycles", "oMx"}, 2},
        {{"--fault", "1:explode"}, 2},
        {{"--fault", "accept:answer=1T"}, 2},
        {{"--log", "/nonexistent/dir/boardsim.log", "--listen", "127.0.0.1:0"}, 1},
        {{"--cycles", "@/nonexistent/boardsim.cycles"}, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run.args));
        Boardsim sim(run.args);
        // Every bad run prints nothing on stdout and exactly one stderr line starting "boardsim:
        // ".
        EXPECT_EQ(sim.wait(), run.status);
        EXPECT_EQ(sim.restOfStdout(), "");
        const std::string err = sim.stderrText();
        EXPECT_EQ(err.rfind("boardsim: ", 0), 0U) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(BoardsimProcess, ListensOnIpv6Loopback) {
    // Binding a socket to [::1] shows whether IPv6 loopback works here; without it the test is
    // skipped.
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool haveIpv6 =
        probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    if (!haveIpv6) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    Boardsim sim({"--listen", "[::1]:0", "--once", "--log", "/dev/null"});
    const std::string line = sim.firstLine();
    ASSERT_EQ(line.rfind("listening on [::1]:", 0), 0U) << line;
    // The port is whatever follows the last colon of the listening line.
    Client c(std::atoi(line.c_str() + line.rfind(':') + 1), AF_INET6);
    c.send("1045\r\n");
    // A keep-alive request is echoed back unchanged.
    EXPECT_EQ(c.read(6), "1045\r\n");
    c.close();
    EXPECT_EQ(sim.wait(), 0);
}

TEST(BoardsimProcess, WriteAlarmKeepsAnExistingFile) {
    const TempDir dir;
    // The "new" directory does not exist yet; the first run succeeds, creating it.
    const fs::path wav = dir / "new" / "klaxon.wav";
    {
        Boardsim sim({"--write-alarm", wav});
        EXPECT_EQ(sim.wait(), 0);
        EXPECT_EQ(sim.stderrText(), "");
    }
    const std::string first = readFile(wav);
    // A WAV file starts with "RIFF".
    EXPECT_EQ(first.substr(0, 4), "RIFF");
    // Appending a marker makes any rewrite of the file detectable.
    std::ofstream(wav, std::ios::app) << "mark";
    {
        Boardsim sim({"--write-alarm", wav});
        EXPECT_EQ(sim.wait(), 0);
        // The second run still exits 0, but warns on stderr that the file already exists.
        EXPECT_NE(sim.stderrText().find("already exists"), std::string::npos);
    }
    // The marker survives, so the existing file was left as it was.
    EXPECT_EQ(readFile(wav), first + "mark");
}

} // namespace
