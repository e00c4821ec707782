// boardwatch under load, as a benchmark (never a test):
//   default: N boards served by a scripted peer in this process that notes when each motion
//   answer leaves; N boardwatch, each running the real boardmon. Measures the time from the
//   motion answer leaving the board to the notify command starting and to the event line read
//   from boardwatch's standard output; and, per board, boardwatch's and boardmon's processor
//   time per cycle and proportional set size (PSS) side by side.
//   --scale N: N boardsim processes, N boardwatch, N boardmon, for --seconds: every cycle on
//   pace, every event told, total processor time.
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

// The benchmark's own environment is passed unchanged to every process it spawns.
extern char** environ;

namespace {

// Command-line settings; a scale above zero makes main pick the scale run, otherwise the latency
// run uses boards.
struct Options {
    std::string boardwatch = "./boardwatch";
    std::string boardmon = "./boardmon";
    std::string boardsim = "./boardsim";
    std::string probe = "./bench_boardwatch_probe";
    int boards = 20;
    int seconds = 20;
    int scale = 0;
    bool notify = true;
};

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

// Every option takes exactly one value, so an option in last place or an unknown name ends in
// usage's exit status 2. Numbers go through atoi, so "--boards x" gives 0; --notify is off only
// for exactly "no".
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

// The realtime clock, so that times stamped here compare with the ones the probe process writes; 3
// s and 250 ns give 3000000250.
std::int64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string absolute(const std::string& p) {
    return std::filesystem::absolute(p).string();
}

// One boardwatch with its settings directory and its standard output on a pipe.
struct Watched {
    std::string name;
    std::string dir;
    pid_t pid = -1;
    int out = -1;
    // Text after the last newline, kept until the next read completes the line.
    std::string partial;
    std::vector<std::int64_t> motionLines; // when each "motion" line was read
    std::int64_t armedAt = 0;
    std::int64_t disarmedAt = 0;
    // Lines that carried this board's "name: " prefix, of any kind.
    int events = 0;
};

void startWatch(Watched& w, const Options& o, int port, const std::string& probeLog) {
    // mkdtemp fills in the X's in place and creates the directory, so each boardwatch gets a
    // directory of its own.
    char dir[] = "/tmp/bench-boardwatch-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    w.dir = dir;
    // The answers file, named after the board, holds the loopback address and the peer's port on
    // two lines; it and the settings exist before the spawn.
    std::ofstream(w.dir + "/" + w.name + ".answers") << "127.0.0.1\n" << port << "\n";
    std::ofstream conf(w.dir + "/boardwatch.conf");
    conf << "[monitor]\nprogram = " << absolute(o.boardmon) << "\npause = 3600\n";
    // With --notify no the [notify] section is left out altogether.
    if (o.notify) {
        conf << "[notify]\ncommand = " << absolute(o.probe) << " " << probeLog
             << "\nqueue = 1000\n";
    }
    conf.close();
    int p[2];
    // Close-on-exec keeps both ends out of the child; the dup2 action gives it a fresh fd 1
    // without that flag.
    if (pipe2(p, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    const std::string bw = absolute(o.boardwatch);
    const std::string cd = "--config-dir=" + w.dir;
    char* argv[] = {const_cast<char*>(bw.c_str()), const_cast<char*>(cd.c_str()),
                    const_cast<char*>(w.name.c_str()), nullptr};
    if (posix_spawn(&w.pid, argv[0], &fa, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start " + bw);
    }
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its write end, so a read returns end of file once boardwatch and anything
    // that inherited its output have closed it.
    close(p[1]);
    w.out = p[0];
}

// Reads what boardwatch printed; notes the times of the lines that matter.
void readWatch(Watched& w) {
    char buf[65536];
    const ssize_t n = read(w.out, buf, sizeof buf);
    // One time per read, taken after it returns, so all lines in one chunk share it.
    const std::int64_t t = wallNs();
    // End of file or an error closes the pipe and sets out to -1, which ends stopWatches' drain
    // loop and which poll skips as a negative descriptor.
    if (n <= 0) {
        close(w.out);
        w.out = -1;
        return;
    }
    w.partial.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = w.partial.find('\n')) != std::string::npos;) {
        const std::string line = w.partial.substr(0, nl);
        w.partial.erase(0, nl + 1);
        const std::string head = w.name + ": ";
        // Only lines with this board's prefix count: for board b3, "b3: motion: …" is a motion
        // line, any other text is dropped.
        if (line.rfind(head, 0) != 0) {
            continue;
        }
        ++w.events;
        const std::string rest = line.substr(head.size());
        if (rest.rfind("motion: ", 0) == 0) {
            w.motionLines.push_back(t);
        } else if (rest.rfind("armed: ", 0) == 0 && w.armedAt == 0) {
            w.armedAt = t;
        } else if (rest.rfind("disarmed: ", 0) == 0) {
            w.disarmedAt = t;
        }
    }
}

void stopWatches(std::vector<Watched>& ws) {
    for (Watched& w : ws) {
        // All are signalled before any is drained, so they shut down together; draining to end of
        // file still catches late disarmed lines.
        kill(w.pid, SIGTERM);
    }
    for (Watched& w : ws) {
        while (w.out >= 0) {
            readWatch(w);
        }
        int st = 0;
        waitpid(w.pid, &st, 0);
        std::filesystem::remove_all(w.dir);
    }
}

// Processor time of all of a process's threads so far, in seconds (the scheduler's own count,
// in nanoseconds: far finer than the clock ticks of /proc/PID/stat).
double cpuSeconds(pid_t pid) {
    // Sums the first field of each thread's schedstat; a directory that cannot be read, as for pid
    // -1, sets ec, the loop runs no times and the result is 0.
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
    // No Pss line, or no file, gives -1.
    return -1;
}

pid_t firstChild(pid_t pid) {
    // The children file of the main thread; the first pid in it, or -1 if it is empty or missing.
    // The latency run takes this child for boardmon.
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    f >> child;
    return child;
}

// --- the scripted peer: the firmware's answers, motion every other cycle ---

struct PeerBoard {
    int listenFd = -1;
    // -1 while no connection is open; the poll loop then watches listenFd instead.
    int conn = -1;
    int port = 0;
    // Received bytes not yet ended by "\r\n".
    std::string buf;
    int cycles = 0; // switch queries answered "on"
    bool stopping = false;
    // One time per motion answer, in the order they were sent.
    std::vector<std::int64_t> motionSent;
};

void listenOn(PeerBoard& b) {
    b.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks one; getsockname reads it back.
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
    // Closing and clearing returns the board to waiting for a connection, so the poll loop accepts
    // a reconnect on listenFd.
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
        // A "5041" request counts a cycle only while not stopping; once stopping it gets the other
        // answer and the count holds.
        if (req == "5041") {
            answer = b.stopping ? "r051F" : "`051T";
            b.cycles += b.stopping ? 0 : 1;
        } else if (req == "6042") {
            // Motion on every even count: after the first "5041" cycles is 1 and there is no
            // motion, after the second it is 2 and there is.
            motion = b.cycles % 2 == 0;
            answer = motion ? "c052T" : "q052F";
        } else {
            answer = req; // 3, 4, 5: the same code back, and their packets are their own answers
        }
        answer += "\r\n";
        if (motion) {
            // Stamped before the write, so the measured latency includes sending it.
            b.motionSent.push_back(wallNs());
        }
        (void)!write(b.conn, answer.data(), answer.size());
    }
}

// The k-th notify of `event` for each board, from the probe's log.
std::map<std::string, std::vector<std::int64_t>> probeTimes(const std::string& path,
                                                            const std::string& event) {
    // Each log line is a time, a board and an event separated by white space; times stay in file
    // order per board. A missing file gives an empty map, and a malformed line ends the reading.
    std::map<std::string, std::vector<std::int64_t>> out;
    std::ifstream f(path);
    long long t = 0;
    std::string board;
    std::string ev;
    while (f >> t >> board >> ev) {
        if (ev == event) {
            out[board].push_back(t);
        }
    }
    return out;
}

void printQuantiles(const char* name, std::vector<std::int64_t> ns) {
    // Nanoseconds become milliseconds by dividing by 1e6.
    std::printf("%-26s %.2f %.2f %.2f %zu   (ms: median p99 max, samples)\n", name,
                bench::quantile(ns, 0.5) / 1e6, bench::quantile(ns, 0.99) / 1e6,
                bench::quantile(ns, 1.0) / 1e6, ns.size());
}

int latencyRun(const Options& o) {
    // One log, named after this process's pid, that every probe appends to.
    const std::string probeLog = "/tmp/bench-boardwatch-probe-" + std::to_string(getpid());
    std::vector<PeerBoard> peers(static_cast<std::size_t>(o.boards));
    std::vector<Watched> ws(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // Each listener is open before its boardwatch starts, so its port goes into the answers
        // file.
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
        // The warm reading is taken once, on the first pass at or after 5 s.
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
                // Boards whose boardwatch has no child yet, or whose peer counted no cycle, are
                // left out, which also keeps the division from meeting zero.
                if (mon <= 0 || cycles <= 0) {
                    continue;
                }
                // Microseconds per cycle over the whole run: 0.3 s over 150 cycles is 2000.
                bwCpu.push_back(cpuSeconds(ws[i].pid) / cycles * 1e6);
                bmCpu.push_back(cpuSeconds(mon) / cycles * 1e6);
                // Cycles since the warm reading: 150 in all, 10 at warm, gives 140 to divide the
                // processor time spent since then.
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
            // The peers then stop counting cycles and change their answer, and the loop waits for
            // each boardwatch's disarmed line.
            for (PeerBoard& b : peers) {
                b.stopping = true;
            }
        }
        bool allDisarmed = stopping;
        for (const Watched& w : ws) {
            allDisarmed = allDisarmed && w.disarmedAt != 0;
        }
        // Or it gives up 10 s after stopAt.
        if (allDisarmed || now > stopAt + 10000000000LL) {
            break;
        }
        // The first peers.size() entries are the peers, the rest are the boardwatch pipes in the
        // same order as ws.
        std::vector<pollfd> fds;
        for (PeerBoard& b : peers) {
            fds.push_back({b.conn >= 0 ? b.conn : b.listenFd, POLLIN, 0});
        }
        for (Watched& w : ws) {
            // A pipe already at end of file is -1 here, which poll ignores.
            fds.push_back({w.out, POLLIN, 0});
        }
        // 100 ms at most, so the clock checks above run even with no traffic.
        poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            // POLLHUP also counts, so a closed connection still reaches serve's read, which sees
            // end of file.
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
    // The watches are stopped and reaped before the probe log is read.
    stopWatches(ws);
    const auto notified = probeTimes(probeLog, "motion");
    std::remove(probeLog.c_str());
    std::vector<std::int64_t> toLine;
    std::vector<std::int64_t> toNotify;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const auto& s = peers[i].motionSent;
        sent += s.size();
        // The k-th motion answer pairs with the k-th motion line; if the counts differ, only the
        // shorter run is paired.
        for (std::size_t k = 0; k < s.size() && k < ws[i].motionLines.size(); ++k) {
            toLine.push_back(ws[i].motionLines[k] - s[k]);
        }
        const auto it = notified.find(ws[i].name);
        // Likewise the k-th notify start, for boards that have any in the log.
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
    // The upper of the two middle values for an even count, 0 for none.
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

// --- many boards: boardsim processes ---

int scaleRun(const Options& o) {
    // The --cycles script starts with one "o" and adds "Mo" per two seconds: --seconds 20 gives 10
    // motions and 21 letters before the closing ".".
    std::string letters = "o";
    int motions = 0;
    for (int i = 0; i + 1 < o.seconds; i += 2) {
        letters += "Mo";
        ++motions;
    }
    const int cycles = static_cast<int>(letters.size());
    letters += ".";
    const std::string probeLog = "/tmp/bench-boardwatch-probe-" + std::to_string(getpid());
    std::vector<pid_t> sims;
    std::vector<Watched> ws(static_cast<std::size_t>(o.scale));
    const std::int64_t start = wallNs();
    for (int i = 0; i < o.scale; ++i) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        const std::string sim = absolute(o.boardsim);
        std::vector<std::string> args = {sim,     "--listen", "127.0.0.1:0", "--cycles",
                                         letters, "--log",    "/dev/null",   "--once"};
        std::vector<char*> argv;
        for (std::string& s : args) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start boardsim");
        }
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        sims.push_back(pid);
        std::string line;
        char c = 0;
        // The first output line of boardsim is read a byte at a time; the digits after its last
        // ':' become the port for this board's boardwatch.
        while (read(p[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(p[0]);
        ws[static_cast<std::size_t>(i)].name = "b" + std::to_string(i);
        startWatch(ws[static_cast<std::size_t>(i)], o,
                   std::atoi(line.c_str() + line.rfind(':') + 1), probeLog);
    }
    // Two seconds per cycle plus 30 s: 21 cycles give 72 s.
    const std::int64_t limit = start + (static_cast<std::int64_t>(cycles) * 2 + 30) * 1000000000LL;
    for (;;) {
        bool all = true;
        std::vector<pollfd> fds;
        for (Watched& w : ws) {
            all = all && w.disarmedAt != 0;
            fds.push_back({w.out, POLLIN, 0});
        }
        if (all || wallNs() > limit) {
            break;
        }
        poll(fds.data(), fds.size(), 200);
        for (std::size_t i = 0; i < ws.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                readWatch(ws[i]);
            }
        }
    }
    // The wall time stops before shutdown, while the processor time below includes it.
    const std::int64_t wall = wallNs() - start;
    stopWatches(ws);
    for (const pid_t s : sims) {
        kill(s, SIGTERM);
        int st = 0;
        waitpid(s, &st, 0);
    }
    rusage ru{};
    // RUSAGE_CHILDREN covers only children already waited for, and descendants they waited for, so
    // it is read after all are reaped.
    getrusage(RUSAGE_CHILDREN, &ru);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const auto notified = probeTimes(probeLog, "motion");
    std::remove(probeLog.c_str());
    std::size_t told = 0;
    std::size_t notifiedCount = 0;
    int onPace = 0;
    double worst = 0;
    for (const Watched& w : ws) {
        told += w.motionLines.size();
        const auto it = notified.find(w.name);
        notifiedCount += it == notified.end() ? 0 : it->second.size();
        if (w.disarmedAt != 0 && w.armedAt != 0) {
            // From the first armed line to the last disarmed line, over the cycles: 23.1 s over 21
            // cycles is 1.1 s, on pace.
            const double period = static_cast<double>(w.disarmedAt - w.armedAt) / 1e9 / cycles;
            worst = std::max(worst, period);
            onPace += period < 1.2 ? 1 : 0;
        }
    }
    std::printf("boards                     %d\n", o.scale);
    std::printf("cycles_per_board           %d\n", cycles);
    std::printf("boards_on_pace             %d   (cycle period below 1.2 s)\n", onPace);
    std::printf("worst_cycle_period_s       %.3f\n", worst);
    std::printf("motion_events_told         %zu of %d\n", told, motions * o.scale);
    std::printf("motion_notifies_run        %zu of %d\n", notifiedCount, motions * o.scale);
    std::printf("wall_s                     %.1f\n", static_cast<double>(wall) / 1e9);
    std::printf("cpu_s_all_processes        %.1f   (boardsim, boardwatch, boardmon, notify)\n",
                cpu);
    // 30 s of processor time over 60 s of wall time is 0.50 cores.
    std::printf("cpu_cores_used             %.2f\n", cpu / (static_cast<double>(wall) / 1e9));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseArgs(argc, argv);
    // Writing to a peer connection that has closed then returns an error instead of ending the
    // benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Any exception thrown while setting up or running gives exit status 1 after its message.
        return o.scale > 0 ? scaleRun(o) : latencyRun(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_boardwatch: %s\n", e.what());
        return 1;
    }
}
