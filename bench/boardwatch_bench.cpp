// boardwatch under load, as a benchmark (never a test):
//   default: N boards served by a scripted peer in this process that notes when each motion
//   answer leaves; N boardwatch, each running the real boardmon. Measures the time from the
//   motion answer leaving the board to the notify command starting and to the event line read
//   from boardwatch's standard output; and, per board, boardwatch's and boardmon's processor
//   time per cycle and proportional set size (PSS) side by side.
//   --scale N: N boardsim processes, N boardwatch, N boardmon, for --seconds: every cycle on
//   pace, every event told, total processor time.
#include "boardwatch_run.hpp"
#include "stats.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace bwbench;

[[noreturn]] void usage() {
    std::fputs("usage: bench_boardwatch [--boardwatch PATH] [--boardmon PATH] [--probe PATH]\n"
               "                        [--boards N] [--seconds S]\n"
               "       bench_boardwatch --scale N [--boardsim PATH] [--seconds S] ...\n"
               "  --boards N    boards for the latency and cost run (default 20)\n"
               "  --seconds S   how long the boards are armed (default 20)\n"
               "  --scale N     N boardsim + N boardwatch + N boardmon instead\n"
               "  --notify no   no notify command: boardwatch's cost without it\n",
               stderr);
    std::exit(2);
}

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage();
        }
        const std::string v = argv[++i];
        if (a == "--boardwatch") {
            o.boardwatch = v;
        } else if (a == "--boardmon") {
            o.boardmon = v;
        } else if (a == "--boardsim") {
            o.boardsim = v;
        } else if (a == "--probe") {
            o.probe = v;
        } else if (a == "--boards") {
            o.boards = std::atoi(v.c_str());
        } else if (a == "--seconds") {
            o.seconds = std::atoi(v.c_str());
        } else if (a == "--notify") {
            o.notify = v != "no";
        } else if (a == "--scale") {
            o.scale = std::atoi(v.c_str());
        } else {
            usage();
        }
    }
    return o;
}

// Processor time of all of a process's threads so far, in seconds (the scheduler's own count,
// in nanoseconds: far finer than the clock ticks of /proc/PID/stat).
double cpuSeconds(pid_t pid) {
    double ns = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream f(task.path() / "schedstat");
        double onCpu = 0;
        if (f >> onCpu) {
            ns += onCpu;
        }
    }
    return ns / 1e9;
}

// Proportional set size in KiB.
long pssKib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(f, line);) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) {
            return kib;
        }
    }
    return -1;
}

pid_t firstChild(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    f >> child;
    return child;
}

// --- the scripted peer: the firmware's answers, motion every other cycle ---

struct PeerBoard {
    int listenFd = -1;
    int conn = -1;
    int port = 0;
    std::string buf;
    int cycles = 0; // switch queries answered "on"
    bool stopping = false;
    std::vector<std::int64_t> motionSent;
};

void listenOn(PeerBoard& b) {
    b.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(b.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(b.listenFd, 4) != 0 ||
        getsockname(b.listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("cannot listen");
    }
    b.port = ntohs(a.sin_port);
}

void serve(PeerBoard& b) {
    char tmp[4096];
    const ssize_t n = read(b.conn, tmp, sizeof tmp);
    if (n <= 0) {
        close(b.conn);
        b.conn = -1;
        b.buf.clear();
        return;
    }
    b.buf.append(tmp, static_cast<std::size_t>(n));
    for (std::size_t end; (end = b.buf.find("\r\n")) != std::string::npos;) {
        const std::string req = b.buf.substr(0, end);
        b.buf.erase(0, end + 2);
        std::string answer;
        bool motion = false;
        if (req == "5041") {
            answer = b.stopping ? "r051F" : "`051T";
            b.cycles += b.stopping ? 0 : 1;
        } else if (req == "6042") {
            motion = b.cycles % 2 == 0;
            answer = motion ? "c052T" : "q052F";
        } else {
            answer = req; // 3, 4, 5: the same code back, and their packets are their own answers
        }
        answer += "\r\n";
        if (motion) {
            b.motionSent.push_back(wallNs());
        }
        (void)!write(b.conn, answer.data(), answer.size());
    }
}

void printQuantiles(const char* name, std::vector<std::int64_t> ns) {
    std::printf("%-26s %.2f %.2f %.2f %zu   (ms: median p99 max, samples)\n", name,
                bench::quantile(ns, 0.5) / 1e6, bench::quantile(ns, 0.99) / 1e6,
                bench::quantile(ns, 1.0) / 1e6, ns.size());
}

int latencyRun(const Options& o) {
    const std::string probeLog = "/tmp/bench-boardwatch-probe-" + std::to_string(getpid());
    std::vector<PeerBoard> peers(static_cast<std::size_t>(o.boards));
    std::vector<Watched> ws(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
        listenOn(peers[i]);
        ws[i].name = "b" + std::to_string(i);
        startWatch(ws[i], o, peers[i].port, probeLog);
    }
    const std::int64_t start = wallNs();
    const std::int64_t stopAt = start + static_cast<std::int64_t>(o.seconds) * 1000000000LL;
    bool stopping = false;
    bool measured = false;
    // A first reading after the start-up, so that the per-cycle cost leaves start-up out.
    const std::int64_t warmAt = start + 5000000000LL;
    bool warm = false;
    std::vector<double> bwWarm(ws.size());
    std::vector<double> bmWarm(ws.size());
    std::vector<int> cyclesWarm(ws.size());
    std::vector<double> bwCpu;
    std::vector<double> bmCpu;
    std::vector<double> bwLater;
    std::vector<double> bmLater;
    std::vector<std::int64_t> bwPss;
    std::vector<std::int64_t> bmPss;
    for (;;) {
        const std::int64_t now = wallNs();
        if (!warm && now >= warmAt) {
            for (std::size_t i = 0; i < ws.size(); ++i) {
                bwWarm[i] = cpuSeconds(ws[i].pid);
                bmWarm[i] = cpuSeconds(firstChild(ws[i].pid));
                cyclesWarm[i] = peers[i].cycles;
            }
            warm = true;
        }
        if (!measured && now >= stopAt) {
            // One reading of each pair, while boardmon still runs its cycles.
            for (std::size_t i = 0; i < ws.size(); ++i) {
                const pid_t mon = firstChild(ws[i].pid);
                const double cycles = peers[i].cycles;
                if (mon <= 0 || cycles <= 0) {
                    continue;
                }
                bwCpu.push_back(cpuSeconds(ws[i].pid) / cycles * 1e6);
                bmCpu.push_back(cpuSeconds(mon) / cycles * 1e6);
                const double later = cycles - cyclesWarm[i];
                if (warm && later > 0) {
                    bwLater.push_back((cpuSeconds(ws[i].pid) - bwWarm[i]) / later * 1e6);
                    bmLater.push_back((cpuSeconds(mon) - bmWarm[i]) / later * 1e6);
                }
                bwPss.push_back(pssKib(ws[i].pid));
                bmPss.push_back(pssKib(mon));
            }
            measured = true;
            stopping = true;
            for (PeerBoard& b : peers) {
                b.stopping = true;
            }
        }
        bool allDisarmed = stopping;
        for (const Watched& w : ws) {
            allDisarmed = allDisarmed && w.disarmedAt != 0;
        }
        if (allDisarmed || now > stopAt + 10000000000LL) {
            break;
        }
        std::vector<pollfd> fds;
        for (PeerBoard& b : peers) {
            fds.push_back({b.conn >= 0 ? b.conn : b.listenFd, POLLIN, 0});
        }
        for (Watched& w : ws) {
            fds.push_back({w.out, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            if (peers[i].conn < 0) {
                peers[i].conn = accept4(peers[i].listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            } else {
                serve(peers[i]);
            }
        }
        for (std::size_t i = 0; i < ws.size(); ++i) {
            if ((fds[peers.size() + i].revents & (POLLIN | POLLHUP)) != 0) {
                readWatch(ws[i]);
            }
        }
    }
    stopWatches(ws);
    const auto notified = probeTimes(probeLog, "motion");
    std::remove(probeLog.c_str());
    std::vector<std::int64_t> toLine;
    std::vector<std::int64_t> toNotify;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const auto& s = peers[i].motionSent;
        sent += s.size();
        for (std::size_t k = 0; k < s.size() && k < ws[i].motionLines.size(); ++k) {
            toLine.push_back(ws[i].motionLines[k] - s[k]);
        }
        const auto it = notified.find(ws[i].name);
        for (std::size_t k = 0; it != notified.end() && k < s.size() && k < it->second.size();
             ++k) {
            toNotify.push_back(it->second[k] - s[k]);
        }
        close(peers[i].listenFd);
        if (peers[i].conn >= 0) {
            close(peers[i].conn);
        }
    }
    std::printf("boards                     %d\n", o.boards);
    std::printf("motion_answers_sent        %zu\n", sent);
    printQuantiles("answer_to_event_line", toLine);
    printQuantiles("answer_to_notify_start", toNotify);
    const auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::vector<std::int64_t> a(bwPss);
    std::vector<std::int64_t> b(bmPss);
    std::printf(
        "cpu_us_per_cycle           %.0f %.0f   (boardwatch boardmon, medians over boards)\n",
        med(bwCpu), med(bmCpu));
    std::printf("cpu_us_per_cycle_later     %.0f %.0f   (the same, after the first 5 s)\n",
                med(bwLater), med(bmLater));
    std::printf("pss_kib                    %.0f %.0f   (boardwatch boardmon, medians)\n",
                bench::quantile(a, 0.5), bench::quantile(b, 0.5));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseArgs(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return o.scale > 0 ? scaleRun(o) : latencyRun(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_boardwatch: %s\n", e.what());
        return 1;
    }
}
