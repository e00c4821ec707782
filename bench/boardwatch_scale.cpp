// bench_boardwatch --scale N: many boards at once, each a boardsim process.
#include "boardwatch_run.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bwbench {

int scaleRun(const Options& o) {
    // The --cycles script starts with one "o" and adds "Mo" per two seconds: for --seconds 20, i
    // runs 0, 2, …, 18, giving 10 motions and 21 letters; --seconds 1 gives "o" alone and no
    // motion.
    std::string letters = "o";
    int motions = 0;
    for (int i = 0; i + 1 < o.seconds; i += 2) {
        letters += "Mo";
        ++motions;
    }
    // cycles counts the letters before the closing "." is added, 21 in that example, and divides
    // each board's armed time into a cycle period below.
    const int cycles = static_cast<int>(letters.size());
    letters += ".";
    const std::string probeLog = "/tmp/bench-boardwatch-probe-" + std::to_string(getpid());
    std::vector<pid_t> sims;
    std::vector<Watched> ws(static_cast<std::size_t>(o.scale));
    const std::int64_t start = wallNs();
    for (int i = 0; i < o.scale; ++i) {
        int out = -1;
        const pid_t pid = spawnWithStdout({absolute(o.boardsim), "--listen", "127.0.0.1:0",
                                           "--cycles", letters, "--log", "/dev/null", "--once"},
                                          out);
        sims.push_back(pid);
        std::string line;
        char c = 0;
        // Each boardsim's first output line is read a byte at a time up to its newline, and the
        // digits after its last ':' become the port for that board's boardwatch, which is why
        // boardsim starts first.
        while (read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out);
        ws[static_cast<std::size_t>(i)].name = "b" + std::to_string(i);
        startWatch(ws[static_cast<std::size_t>(i)], o,
                   std::atoi(line.c_str() + line.rfind(':') + 1), probeLog);
    }
    // Two seconds per cycle plus 30 s: 21 cycles give 72 s after the start before the wait gives
    // up.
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
    // The wall time stops before shutdown, while the processor time read below includes it.
    const std::int64_t wall = wallNs() - start;
    stopWatches(ws);
    for (const pid_t s : sims) {
        kill(s, SIGTERM);
        int st = 0;
        waitpid(s, &st, 0);
    }
    rusage ru{};
    // RUSAGE_CHILDREN covers only children already waited for, and their descendants that were
    // waited for in turn, so it is read after every boardwatch and boardsim has been reaped.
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
            // From the first armed line to the last disarmed line, over the cycle count: 23.1 s
            // over 21 cycles is 1.1 s, on pace.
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
    std::printf("cpu_cores_used             %.2f\n", cpu / (static_cast<double>(wall) / 1e9));
    return 0;
}

} // namespace bwbench
