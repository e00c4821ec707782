/*
 * Replays one captured monitor cycle with nothing but its system calls. oneCycle cuts the lines
 * between two cycle-start markers out of a trace. stepsOf splits those lines into steps and pulls
 * out each request. bareCyclesUs writes every line to /dev/null and sends each request over a
 * loopback TCP connection, waiting for an answer line before going on. Process processor time is
 * read before and after the loop, so setup and parsing stay out of the figure.
 */
#include "cycle_floor.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// Each cycle begins with exactly this line, CR LF included; oneCycle finds cycles only by this
// text.
constexpr const char* kCycleStart = "@isSwitchOn\r\n";
// A trace line starting with this prefix records a request; whatever follows the prefix is the
// request itself.
constexpr const char* kRequest = "@tlk_i_xmitPacket: packet=";

[[noreturn]] void fail(const std::string& what) {
    // The message takes the text of the current errno, so it is meaningful only right after a
    // failing system call.
    throw std::runtime_error("cycle floor: " + what + ": " + std::strerror(errno));
}

// An open descriptor, closed when it goes.
struct Fd {
    // Negative when open or socket failed; the destructor then closes nothing.
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Not copyable, so each descriptor is closed exactly once.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// User plus system time of the whole process so far, in microseconds.
double cpuUs() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto us = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
    };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

struct Step {
    std::string line;    // written as the trace's line
    std::string request; // sent when not empty
};

// Each line keeps its newline, and a last line without one is kept as it is: "a\nb" gives "a\n"
// and "b".
std::vector<Step> stepsOf(const std::string& cycle) {
    std::vector<Step> steps;
    std::size_t at = 0;
    while (at < cycle.size()) {
        std::size_t end = cycle.find('\n', at);
        // end becomes one past the newline, or the string's end when no newline is left, so the
        // loop always advances.
        end = end == std::string::npos ? cycle.size() : end + 1;
        Step s{cycle.substr(at, end - at), {}};
        // rfind at position 0 tests for the prefix without searching the rest of the line.
        if (s.line.rfind(kRequest, 0) == 0) {
            s.request = s.line.substr(std::strlen(kRequest));
            // Strips the trace's line ending and adds exactly one CR LF, so "...=AB\n" and
            // "...=AB\r\n" both send "AB\r\n".
            while (!s.request.empty() && (s.request.back() == '\n' || s.request.back() == '\r')) {
                s.request.pop_back();
            }
            s.request += "\r\n";
        }
        steps.push_back(std::move(s));
        at = end;
    }
    return steps;
}

// Reads until some chunk contains a newline and discards everything read, including any bytes
// after the newline in that chunk.
void receiveLine(int fd) {
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // End of stream (0) and errors (negative) both throw.
        if (n <= 0) {
            fail("no answer from the board");
        }
        if (std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) {
            return;
        }
    }
}

} // namespace

std::string oneCycle(const std::string& trace) {
    const std::size_t first = trace.find(kCycleStart);
    if (first == std::string::npos) {
        return {};
    }
    // Searching from first + 1 skips the marker just found; a trace with a single marker yields an
    // empty string.
    const std::size_t next = trace.find(kCycleStart, first + 1);
    // Markers at offsets 10 and 90 give the 80 characters starting at 10.
    return next == std::string::npos ? std::string() : trace.substr(first, next - first);
}

double bareCyclesUs(const std::string& cycle, const std::string& port, int cycles) {
    // Steps are built before the clock starts, so parsing is not counted.
    const std::vector<Step> steps = stepsOf(cycle);
    const Fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sink.fd < 0 || sock.fd < 0) {
        fail("open");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // std::stoi throws on a port that does not start with a number.
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The monitor's socket sends each request at once, as this one must.
    const int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        fail("connect");
    }
    // Timing starts after connect, so opening and connecting are not counted.
    const double before = cpuUs();
    for (int c = 0; c < cycles; ++c) {
        // The pause falls only between cycles: n cycles take about n - 1 seconds of wall time but
        // little processor time.
        if (c > 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (const Step& s : steps) {
            if (::write(sink.fd, s.line.data(), s.line.size()) < 0) {
                fail("write");
            }
            if (!s.request.empty()) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a
                // short send counts as a failure.
                if (::send(sock.fd, s.request.data(), s.request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(s.request.size())) {
                    fail("send");
                }
                // Blocks until the answer line arrives, so each step finishes its exchange before
                // the next line is written.
                receiveLine(sock.fd);
            }
        }
    }
    return cpuUs() - before;
}

} // namespace bench
