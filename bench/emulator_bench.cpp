// The emulated board: how fast simavr runs the firmware image when nothing holds it back, the
// round trip of one request through the real boardemu (paced to the wall clock, as boardmon meets
// it), and the processor time boardemu takes while it keeps pace with an idle board.
//
//   unpaced_idle_speed   simulated seconds per wall-clock second, the firmware waiting (asleep
//                        between its 10 ms clock ticks)
//   unpaced_busy_speed   the same while requests come back to back over the UART (or the W5100)
//   roundtrip_*_us       one request (6 bytes in) and its answer (7 bytes out) on a TCP
//                        connection to boardemu, measured at the client, back to back
//   roundtrip_idle_*_us  the same, each after an idle second (the first exchange of every
//                        monitor cycle is one)
//   wire_floor_us        (UART) the time those 13 bytes take on the serial line at the rate the
//                        firmware sets, 10 bits each: no round trip can be shorter
//   paced_idle_cpu_pct   boardemu's user + system time over an idle stretch, from /proc
//
// With --ethernet, the Ethernet image through the emulated W5100 (boardemu --ethernet).
#include "emulator.hpp"
#include "process.hpp"
#include "stats.hpp"
#include "uart_bridge.hpp"
#include "w5100_bridge.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string boardemu = "./boardemu";
    std::string firmware;
    bool ethernet = false;
    int exchanges = 1000;
    int idleExchanges = 20;
    int idleSeconds = 10;
    int unpacedSeconds = 60;
};

[[noreturn]] void usage(int status) {
    std::fputs("usage: bench_emulator [--ethernet] [--boardemu PATH] [--firmware PATH]\n"
               "                      [--exchanges N] [--idle-exchanges N] [--idle-seconds N]\n"
               "                      [--unpaced-seconds N]\n"
               "  --ethernet             the Ethernet image through the emulated W5100\n"
               "  --boardemu PATH        the emulator (default ./boardemu)\n"
               "  --firmware PATH        the image (default ./firmware/board.elf, or\n"
               "                         ./firmware/board-eth.elf with --ethernet)\n"
               "  --exchanges N          timed round trips, after 50 unmeasured (default 1000)\n"
               "  --idle-exchanges N     timed round trips after an idle second each (default 20)\n"
               "  --idle-seconds N       the idle stretch for the processor time (default 10)\n"
               "  --unpaced-seconds N    simulated seconds of each unpaced run (default 60)\n",
               stderr);
    std::exit(status);
}

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            usage(0);
        }
        if (a == "--ethernet") {
            o.ethernet = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage(2);
        }
        const std::string v = argv[++i];
        if (a == "--boardemu") {
            o.boardemu = v;
        } else if (a == "--firmware") {
            o.firmware = v;
        } else if (a == "--exchanges" || a == "--idle-exchanges" || a == "--idle-seconds" ||
                   a == "--unpaced-seconds") {
            const int n = std::atoi(v.c_str());
            if (n <= 0) {
                usage(2);
            }
            (a == "--exchanges"        ? o.exchanges
             : a == "--idle-exchanges" ? o.idleExchanges
             : a == "--idle-seconds"   ? o.idleSeconds
                                       : o.unpacedSeconds) = n;
        } else {
            usage(2);
        }
    }
    if (o.firmware.empty()) {
        o.firmware = o.ethernet ? "./firmware/board-eth.elf" : "./firmware/board.elf";
    }
    return o;
}

double wallSeconds(std::int64_t fromNs) {
    return static_cast<double>(bench::nowNs() - fromNs) / 1e9;
}

// Simulated seconds per wall second over `seconds` of simulated time, unpaced. With `busy`, a
// request goes in as soon as the last answer has come out. `byteCycles` gets the UART's byte
// time as the firmware set it (0 for the Ethernet image).
double unpacedSpeed(const Options& o, int seconds, bool busy, long& answers,
                    std::uint64_t& byteCycles) {
    boardemu::Emulator emu(o.firmware, o.ethernet ? boardemu::Emulator::kEthernetLed
                                                  : boardemu::Emulator::kUartLed);
    emu.setSwitch(true);
    std::unique_ptr<boardemu::Bridge> bridge;
    boardemu::UartBridge* uart = nullptr;
    if (o.ethernet) {
        bridge = std::make_unique<boardemu::W5100Bridge>(emu);
    } else {
        auto u = std::make_unique<boardemu::UartBridge>(emu);
        uart = u.get();
        bridge = std::move(u);
    }
    emu.sleeping = [&bridge] { bridge->boardSleeping(); };
    bool connected = false;
    const std::string request = "5041\r\n";
    std::string got;
    bool waiting = false;
    answers = 0;
    const std::uint64_t end = emu.cycle() + std::uint64_t{boardemu::Emulator::kFrequency} *
                                                static_cast<std::uint64_t>(seconds);
    const std::int64_t start = bench::nowNs();
    while (emu.cycle() < end) {
        if (!emu.runSlice()) {
            throw std::runtime_error(emu.stopReason());
        }
        if (!busy) {
            continue;
        }
        // The W5100's socket takes a connection once the firmware listens.
        if (!connected && bridge->accepting()) {
            bridge->peerOpened({});
            connected = true;
        }
        got += bridge->fromBoard();
        if (waiting && got.size() >= 7) {
            got.erase(0, 7);
            waiting = false;
            ++answers;
        }
        if (connected && !waiting && bridge->toBoard(request) == request.size()) {
            waiting = true;
        }
    }
    byteCycles = uart != nullptr ? uart->byteCycles() : 0;
    return static_cast<double>(seconds) / wallSeconds(start);
}

class EmulatorProcess {
public:
    explicit EmulatorProcess(const Options& o) {
        testsupport::ChildSpec spec;
        spec.argv = {o.boardemu, "--listen", "127.0.0.1:0", "--switch", "on", o.firmware};
        if (o.ethernet) {
            spec.argv.insert(spec.argv.begin() + 1, "--ethernet");
        }
        spec.in = testsupport::Stream::pipe();
        spec.out = testsupport::Stream::pipe();
        child_ = std::make_unique<testsupport::Child>(spec);
        port_ = testsupport::listeningPort(child_->out(), "boardemu");
        child_->closeOut();
    }
    ~EmulatorProcess() {
        child_->closeIn();
        child_->stop(SIGTERM);
    }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    int port() const { return port_; }
    // User + system time so far, in clock ticks, from /proc/PID/stat.
    long cpuTicks() const {
        std::ifstream f("/proc/" + std::to_string(child_->pid()) + "/stat");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream rest(all.substr(all.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) {
                utime = std::atol(field.c_str());
            } else if (i == 15) {
                stime = std::atol(field.c_str());
            }
        }
        return utime + stime;
    }

private:
    std::unique_ptr<testsupport::Child> child_;
    int port_ = 0;
};

int connectTo(int port) {
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    return fd;
}

// One request and its answer; nanoseconds from the send to the answer's line end.
std::int64_t exchange(int fd) {
    static const std::string request = "5041\r\n";
    const std::int64_t start = bench::nowNs();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 6) {
        throw std::runtime_error("send failed");
    }
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        if (poll(&p, 1, 1000) <= 0) {
            throw std::runtime_error("no answer within a second");
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            throw std::runtime_error("connection closed");
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return bench::nowNs() - start;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseArgs(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        long answers = 0;
        std::uint64_t byteCycles = 0;
        std::printf("unpaced_idle_speed %.1f\n",
                    unpacedSpeed(o, o.unpacedSeconds, false, answers, byteCycles));
        const double busy = unpacedSpeed(o, o.unpacedSeconds / 6 + 1, true, answers, byteCycles);
        std::printf("unpaced_busy_speed %.2f\n", busy);
        std::printf("unpaced_busy_answers_per_sim_s %.0f\n",
                    static_cast<double>(answers) / (o.unpacedSeconds / 6 + 1));

        EmulatorProcess emu(o);
        const int fd = connectTo(emu.port());
        for (int i = 0; i < 50; ++i) {
            exchange(fd);
        }
        std::vector<std::int64_t> rtt;
        rtt.reserve(static_cast<std::size_t>(o.exchanges));
        for (int i = 0; i < o.exchanges; ++i) {
            rtt.push_back(exchange(fd));
        }
        std::printf("roundtrip_median_us %.0f\n", bench::quantile(rtt, 0.5) / 1000);
        std::printf("roundtrip_p90_us %.0f\n", bench::quantile(rtt, 0.9) / 1000);
        std::printf("roundtrip_p99_us %.0f\n", bench::quantile(rtt, 0.99) / 1000);
        std::vector<std::int64_t> idle;
        for (int i = 0; i < o.idleExchanges; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            idle.push_back(exchange(fd));
        }
        std::printf("roundtrip_idle_median_us %.0f\n", bench::quantile(idle, 0.5) / 1000);
        std::printf("roundtrip_idle_p99_us %.0f\n", bench::quantile(idle, 0.99) / 1000);
        if (byteCycles > 0) {
            std::printf("wire_floor_us %.0f\n", 13.0 * static_cast<double>(byteCycles) * 1e6 /
                                                    boardemu::Emulator::kFrequency);
        }
        close(fd);

        const long ticks0 = emu.cpuTicks();
        const std::int64_t idleStart = bench::nowNs();
        std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
        const double idleWall = wallSeconds(idleStart);
        const long ticks = emu.cpuTicks() - ticks0;
        std::printf("paced_idle_cpu_pct %.2f\n", 100.0 * static_cast<double>(ticks) /
                                                     static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                                     idleWall);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
