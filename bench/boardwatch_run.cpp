/*
 * Starts boardwatch processes, each with a temporary settings directory of its own and its
 * standard output on a pipe, and reads back what they print and what the notify probe logged.
 * startWatch writes the answers file and boardwatch.conf before spawnWithStdout starts the
 * process. readWatch is then called whenever the pipe is readable and timestamps the motion, armed
 * and disarmed lines. stopWatches comes last: it signals, drains to end of file, reaps and deletes
 * each directory, after which probeTimes can parse the probe's log.
 */
#include "boardwatch_run.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bwbench {

// The pipe is made with close-on-exec; the dup2 action gives the child a fresh fd 1 without that
// flag, so only standard output reaches the program.
pid_t spawnWithStdout(std::vector<std::string> args, int& out) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    // The file actions are freed and the write end closed whatever the outcome; on failure the
    // read end is closed too, so nothing is left open when the exception leaves.
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    out = p[0];
    return pid;
}

std::int64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string absolute(const std::string& p) {
    return std::filesystem::absolute(p).string();
}

void startWatch(Watched& w, const Options& o, int port, const std::string& probeLog) {
    char dir[] = "/tmp/bench-boardwatch-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    w.dir = dir;
    std::ofstream(w.dir + "/" + w.name + ".answers") << "127.0.0.1\n" << port << "\n";
    std::ofstream conf(w.dir + "/boardwatch.conf");
    conf << "[monitor]\nprogram = " << absolute(o.boardmon) << "\npause = 3600\n";
    if (o.notify) {
        conf << "[notify]\ncommand = " << absolute(o.probe) << " " << probeLog
             << "\nqueue = 1000\n";
    }
    conf.close();
    w.pid = spawnWithStdout({absolute(o.boardwatch), "--config-dir=" + w.dir, w.name}, w.out);
}

void readWatch(Watched& w) {
    char buf[65536];
    const ssize_t n = read(w.out, buf, sizeof buf);
    // One timestamp per read, taken after it returns, so every line of one chunk shares it.
    const std::int64_t t = wallNs();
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
        kill(w.pid, SIGTERM);
    }
    // All are signalled before any is drained, so they shut down together; each is then read until
    // end of file, so late lines such as disarmed are still timed.
    for (Watched& w : ws) {
        while (w.out >= 0) {
            readWatch(w);
        }
        int st = 0;
        waitpid(w.pid, &st, 0);
        std::filesystem::remove_all(w.dir);
    }
}

std::map<std::string, std::vector<std::int64_t>> probeTimes(const std::string& path,
                                                            const std::string& event) {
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

} // namespace bwbench
