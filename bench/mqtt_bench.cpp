// From the board's motion answer leaving boardsim to the `motion` state message at a subscriber,
// through boardmon, boardwatch and a mosquitto broker on loopback; with many boards at once,
// whether every event arrives and every cycle keeps its pace, and what the broker and the
// supervisors cost. A program to run by hand or through scripts/bench-mqtt.sh, never a test.
//
// Each boardsim writes its exchange log into a FIFO that this program reads, so the moment the
// answer is sent is seen as it happens, on the same clock as the subscriber's arrivals.
#include "process.hpp"
#include "stats.hpp"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// environ is handed to every posix_spawn call so each child inherits this program's environment.
extern char** environ;

namespace {

using testsupport::fileText;
using Ns = std::int64_t;

// The three program paths have no default: main stops with a usage message if any is empty, and
// makes all three absolute before anything is started.
struct Options {
    std::string boardwatch, boardmon, boardsim, mosquitto = "/usr/sbin/mosquitto";
    int boards = 10;
    int motions = 30; // per board; each takes two one-second cycles
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_mqtt: %s\n", why.c_str());
    std::exit(1);
}

// Starts argv[0] by its path, with no PATH search. The child reads /dev/null and writes both
// output streams to a file that is truncated first. Any failure to start ends the whole bench.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so standard error is duplicated from the already opened output
    // file and both streams land in it.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
        // posix_spawn wants non-const char pointers. The strings belong to argv, which outlives
        // the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) != 0) {
        die("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Processor seconds of a process so far: /proc/PID/schedstat counts nanoseconds, where
// /proc/PID/stat's clock ticks (10 ms) would round a light process's cycles to nothing.
// Each thread counts its own; boardwatch's threads live as long as it does.
double cpuSeconds(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // The first field of schedstat is the thread's time on a processor in nanoseconds. A
        // process that is gone sets ec, the iteration yields nothing, and the result is 0.
        std::istringstream in(fileText(task.path().string() + "/schedstat"));
        double taskNs = 0;
        in >> taskNs;
        ns += taskNs;
    }
    return ns / 1e9;
}

// Proportional set size in KiB, from /proc/PID/smaps_rollup.
long pssKiB(pid_t pid) {
    std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test. stol skips the padding after "Pss:" and stops at "
        // kB". With no such line, for instance when the file cannot be read, the result is 0.
        if (line.rfind("Pss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return 0;
}

// Reads the first process listed in the main thread's children file. main uses the result only
// when it is positive.
pid_t childOf(pid_t pid) {
    std::istringstream in(
        fileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    pid_t child = -1;
    in >> child;
    return child;
}

// One per simulated board. The reader thread and the subscriber's callback fill its time lists
// under Shared's mutex. The k-th answer is later paired with the k-th arrival.
struct Board {
    std::string name;
    int fifo = -1;
    std::string pending; // a log line not yet ended
    pid_t sim = -1, watch = -1, monitor = -1;
    std::vector<Ns> answers;  // motion answers sent
    std::vector<Ns> switches; // switch requests received: one per cycle
    std::vector<Ns> arrivals; // motion ON at the subscriber
    // Set only on the first disarmed event, so a repeated event does not count the board twice.
    bool disarmed = false;
};

// The mutex guards every Board's lists and flags and the count below, since the mosquitto loop
// thread, the reader thread and main all touch them. byName points into main's board vector, which
// is never resized once filled.
struct Shared {
    std::mutex mutex;
    std::map<std::string, Board*> byName;
    // main waits until this equals the number of boards.
    int disarmed = 0;
};

void onMessage(mosquitto*, void* data, const mosquitto_message* m) {
    // The arrival time is taken before parsing and before the lock, so waiting for the mutex is
    // not counted as latency.
    Ns now = bench::nowNs();
    auto* shared = static_cast<Shared*>(data);
    std::string topic = m->topic;
    std::string payload(static_cast<const char*>(m->payload), std::size_t(m->payloadlen));
    // boardmon/NAME/leaf
    auto first = topic.find('/'), last = topic.rfind('/');
    std::string name = topic.substr(first + 1, last - first - 1), leaf = topic.substr(last + 1);
    std::lock_guard lock(shared->mutex);
    auto it = shared->byName.find(name);
    // Messages for names that were never registered are dropped.
    if (it == shared->byName.end()) {
        return;
    }
    // A retained message is the broker replaying an earlier state on subscription, not a fresh
    // arrival, so it is not timed.
    if (leaf == "motion" && payload == "ON" && !m->retain) {
        it->second->arrivals.push_back(now);
    } else if (leaf == "event" && payload.find("\"event\":\"disarmed\"") != std::string::npos &&
               !it->second->disarmed) {
        it->second->disarmed = true;
        ++shared->disarmed;
    }
}

// Reads every board's exchange log as it is written.
void readLogs(std::vector<Board>& boards, Shared& shared, const bool& stop) {
    std::vector<pollfd> fds;
    for (auto& b : boards) {
        fds.push_back({b.fifo, POLLIN, 0});
    }
    char buf[65536];
    while (!stop) {
        // A timeout and a poll error are treated alike: the loop checks stop and polls again.
        if (poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        Ns now = bench::nowNs();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // The FIFO is non-blocking, so an empty read or the end of a writer's data comes back
            // as 0 or -1 and is skipped.
            if (n <= 0) {
                continue;
            }
            Board& b = boards[i];
            std::lock_guard lock(shared.mutex);
            // A read can end mid-line. The tail stays in pending until its newline arrives, and
            // only complete lines are matched.
            b.pending.append(buf, std::size_t(n));
            for (auto end = b.pending.find('\n'); end != std::string::npos;
                 end = b.pending.find('\n')) {
                std::string line = b.pending.substr(0, end);
                b.pending.erase(0, end + 1);
                // The motion answer is "?052T" (T: motion); the switch request is "5041".
                if (line.rfind("tx \"", 0) == 0 && line.find("052T") != std::string::npos) {
                    b.answers.push_back(now);
                } else if (line.rfind("rx \"5041", 0) == 0) {
                    b.switches.push_back(now);
                }
            }
        }
    }
}

double ms(double ns) {
    return ns / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options are read in pairs, so a lone trailing argument is ignored without a message. A
    // non-numeric count makes stoi throw.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--boardwatch") {
            o.boardwatch = v;
        } else if (k == "--boardmon") {
            o.boardmon = v;
        } else if (k == "--boardsim") {
            o.boardsim = v;
        } else if (k == "--mosquitto") {
            o.mosquitto = v;
        } else if (k == "--boards") {
            o.boards = std::stoi(v);
        } else if (k == "--motions") {
            o.motions = std::stoi(v);
        } else {
            die("unknown option " + k);
        }
    }
    if (o.boardwatch.empty() || o.boardmon.empty() || o.boardsim.empty()) {
        die("usage: bench_mqtt --boardwatch B --boardmon M --boardsim S [--mosquitto PATH] "
            "[--boards N] [--motions K]");
    }
    // boardwatch takes only an absolute path for the boardmon it runs.
    for (std::string* path : {&o.boardwatch, &o.boardmon, &o.boardsim}) {
        *path = std::filesystem::absolute(*path).string();
    }
    // With SIGPIPE ignored, writing to a closed pipe or socket returns an error instead of ending
    // the bench.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/bench-mqtt.XXXXXX";
    std::string dir = mkdtemp(pattern);

    // The one port is written both into the broker's listener line and into boardwatch's [mqtt]
    // section.
    int port = testsupport::unusedPort();
    // Mosquitto started as root otherwise switches to another user. The broker keeps no state,
    // logs nothing, accepts anonymous clients and listens on loopback only.
    std::ofstream(dir + "/mosquitto.conf")
        << (geteuid() == 0 ? "user root\n" : "") << "persistence false\nlog_dest none\n"
        << "allow_anonymous true\nlistener " << port << " 127.0.0.1\n";
    pid_t broker = spawn({o.mosquitto, "-c", dir + "/mosquitto.conf"}, dir + "/broker.out");
    std::ofstream(dir + "/boardwatch.conf")
        << "[monitor]\nprogram = " << o.boardmon << "\npause = 3600\n"
        << "[mqtt]\nhost = 127.0.0.1\nport = " << port << "\nqueue = 10000\n";

    Shared shared;
    mosquitto_lib_init();
    // shared is the userdata that reaches onMessage as its data argument.
    mosquitto* sub = mosquitto_new(nullptr, true, &shared);
    mosquitto_message_callback_set(sub, onMessage);
    // The broker takes a moment to listen.
    int rc = MOSQ_ERR_NO_CONN;
    // Up to 100 tries, 20 ms apart: about two seconds for the broker to start listening.
    for (int i = 0; i < 100 && rc != MOSQ_ERR_SUCCESS; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc = mosquitto_connect(sub, "127.0.0.1", port, 60);
    }
    // A QoS 1 subscription to everything under boardmon/. loop_start runs the client's network on
    // its own thread, which is where onMessage runs.
    if (rc != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(sub, nullptr, "boardmon/#", 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(sub) != MOSQ_ERR_SUCCESS) {
        die("the subscriber cannot reach the broker");
    }

    // The script starts with "o", repeats "Mo" once per motion and ends with ".". For two motions
    // it is "oMoMo.".
    std::string cycles = "o";
    for (int k = 0; k < o.motions; ++k) {
        cycles += "Mo";
    }
    cycles += ".";
    // Sized once and never resized, so the pointers in byName and the reader's references stay
    // valid.
    std::vector<Board> boards(std::size_t(o.boards));
    for (int i = 0; i < o.boards; ++i) {
        Board& b = boards[std::size_t(i)];
        b.name = "b" + std::to_string(i);
        shared.byName[b.name] = &b;
        std::string fifo = dir + "/" + b.name + ".log";
        // Opening the read end non-blocking returns at once, even before boardsim has opened the
        // FIFO to write.
        mkfifo(fifo.c_str(), 0600);
        b.fifo = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::string out = dir + "/" + b.name + ".sim";
        b.sim =
            spawn({o.boardsim, "--listen", "127.0.0.1:0", "--cycles", cycles, "--log", fifo}, out);
    }
    bool stop = false;
    // The reader builds its poll list once, so it starts only after every FIFO is open.
    std::thread reader([&] { readLogs(boards, shared, stop); });
    Ns started = bench::nowNs();
    for (Board& b : boards) {
        std::string line;
        for (int wait = 0; wait < 500 && line.find('\n') == std::string::npos; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            line = fileText(dir + "/" + b.name + ".sim");
        }
        auto colon = line.rfind(':');
        if (colon == std::string::npos) {
            die("boardsim " + b.name + " did not say where it listens");
        }
        // The host and port go on two lines of NAME.answers, in the directory boardwatch is given
        // as --config-dir.
        std::ofstream(dir + "/" + b.name + ".answers") << "127.0.0.1\n"
                                                       << std::stoi(line.substr(colon + 1)) << "\n";
        b.watch = spawn({o.boardwatch, "--config-dir", dir, b.name}, dir + "/" + b.name + ".out");
    }

    // Halfway, every boardmon runs: its cost so far, per cycle, beside its supervisor's.
    double runSeconds = 2.0 * o.motions + 2;
    // With 30 motions, runSeconds is 62, so this sleeps 31 000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(long(runSeconds * 500)));
    double monCpu = 0, watchCpuMid = 0;
    long monPss = 0, watchPss = 0;
    int monitors = 0;
    for (Board& b : boards) {
        // Processor time per second of run equals time per cycle, since a cycle lasts one second.
        // That is why the midpoint totals are later divided by midSeconds.
        b.monitor = childOf(b.watch);
        if (b.monitor > 0) {
            monCpu += cpuSeconds(b.monitor);
            monPss += pssKiB(b.monitor);
            ++monitors;
        }
        watchCpuMid += cpuSeconds(b.watch);
        watchPss += pssKiB(b.watch);
    }
    // Counted from before the first boardwatch started, so later boards have run a little less
    // than midSeconds.
    double midSeconds = double(bench::nowNs() - started) / 1e9;

    // To the end: every board disarmed and told so.
    Ns limit = bench::nowNs() + Ns((runSeconds + 60) * 1e9);
    for (;;) {
        {
            std::lock_guard lock(shared.mutex);
            if (shared.disarmed == o.boards) {
                break;
            }
        }
        if (bench::nowNs() > limit) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The extra half second lets the last messages and log lines arrive before the final readings
    // are taken and the reader stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double elapsed = double(bench::nowNs() - started) / 1e9;
    double watchCpu = 0;
    for (Board& b : boards) {
        watchCpu += cpuSeconds(b.watch);
    }
    double brokerCpu = cpuSeconds(broker);
    long brokerPss = pssKiB(broker);

    // The reader is stopped first. Then each boardwatch is ended and reaped before its boardsim,
    // then the subscriber goes, and the broker goes last.
    stop = true;
    reader.join();
    for (Board& b : boards) {
        kill(b.watch, SIGTERM);
    }
    for (Board& b : boards) {
        waitpid(b.watch, nullptr, 0);
        kill(b.sim, SIGTERM);
        waitpid(b.sim, nullptr, 0);
        close(b.fifo);
    }
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    // On failure, the first board's boardwatch output is printed before the directory holding it
    // is removed.
    if (shared.disarmed < o.boards && !boards.empty()) {
        std::fprintf(stderr, "bench_mqtt: the first board's boardwatch said:\n%s",
                     fileText(dir + "/" + boards[0].name + ".out").c_str());
    }
    std::filesystem::remove_all(dir);

    std::vector<Ns> latency;
    int missing = 0, lateCycles = 0, told = 0;
    std::vector<Ns> periods;
    for (Board& b : boards) {
        told += b.disarmed;
        // An answer with no matching arrival counts as missing. The sum is taken across boards,
        // and a board with extra arrivals lowers it. Latencies pair the k-th answer with the k-th
        // arrival.
        missing += int(b.answers.size()) - int(b.arrivals.size());
        for (std::size_t k = 0; k < std::min(b.answers.size(), b.arrivals.size()); ++k) {
            latency.push_back(b.arrivals[k] - b.answers[k]);
        }
        for (std::size_t k = 1; k < b.switches.size(); ++k) {
            Ns period = b.switches[k] - b.switches[k - 1];
            periods.push_back(period);
            // A period between switch requests above 1.1 s, ten per cent over the one-second
            // cycle, counts as late. The bool adds 1.
            lateCycles += period > Ns(1.1e9);
        }
    }
    std::printf("boards %d\nmotions_per_board %d\n", o.boards, o.motions);
    std::printf("motion_answers %zu\n", [&] {
        std::size_t n = 0;
        for (auto& b : boards) {
            n += b.answers.size();
        }
        return n;
    }());
    std::printf("motion_messages_missing %d\ndisarmed_told %d\n", missing, told);
    std::printf("latency_median_ms %.2f\nlatency_p99_ms %.2f\nlatency_max_ms %.2f\n",
                ms(bench::quantile(latency, 0.5)), ms(bench::quantile(latency, 0.99)),
                ms(bench::quantile(latency, 1.0)));
    std::printf("cycle_median_ms %.1f\ncycle_max_ms %.1f\ncycles_late %d of %zu\n",
                ms(bench::quantile(periods, 0.5)), ms(bench::quantile(periods, 1.0)), lateCycles,
                periods.size());
    std::printf("elapsed_s %.1f\n", elapsed);
    std::printf("broker_cpu_percent %.2f\nbroker_pss_kib %ld\n", 100 * brokerCpu / elapsed,
                brokerPss);
    // For the per-board figure, 10 boards with 0.31 s of boardwatch time at a midSeconds of 31
    // give 1000 × 0.31 / (31 × 10) = 1.000 ms.
    std::printf("boardwatch_cpu_percent_total %.2f\nboardwatch_cpu_ms_per_board_cycle %.3f\n",
                100 * watchCpu / elapsed, 1000 * watchCpuMid / (midSeconds * double(o.boards)));
    // max with 1 keeps a zero board count from dividing by zero.
    std::printf("boardwatch_pss_kib_per_board %ld\n", watchPss / std::max(1, o.boards));
    std::printf("boardmon_cpu_ms_per_cycle %.3f\nboardmon_pss_kib %ld\n",
                monitors ? 1000 * monCpu / (midSeconds * monitors) : 0.0,
                monitors ? monPss / monitors : 0);
    // Exit status 0 only when no motion message was missing and every board was told disarmed.
    return missing == 0 && told == o.boards ? 0 : 1;
}
