/*
 * Test helpers for running boardwatch as a child process and inspecting what it leaves behind.
 * ConfDir makes a private temporary directory that a test fills with settings, answer files and a
 * shell recorder, and it reads back the recorder's log. Watch spawns the binary with its standard
 * output and error on pipes, appends what arrives to `out` and `err`, splits standard output into
 * timed `lines`, and reaps the child in waitExit; a Watch whose child was not reaped kills it when
 * destroyed. The free functions scan /proc to find processes by group or parent and to tell live
 * processes from zombies.
 */
#include "watch_harness.hpp"

#include "child.hpp"
#include "harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bwtest {

ConfDir::ConfDir() {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; path_ takes
    // the completed name.
    char dir[] = "/tmp/boardwatch-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = dir;
}

ConfDir::~ConfDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is left behind silently.
    std::filesystem::remove_all(path_, ec);
}

void ConfDir::write(const std::string& name, const std::string& text, bool executable) const {
    // The temporary ofstream is flushed and closed at the end of this statement, so the file
    // exists with all its text before chmod runs.
    std::ofstream(file(name), std::ios::binary) << text;
    if (executable) {
        chmod(file(name).c_str(), 0755);
    }
}

void ConfDir::answers(const std::string& board, int port) const {
    write(board + ".answers", "127.0.0.1\n" + std::to_string(port) + "\n");
}

std::string ConfDir::recorder(const std::string& then) const {
    // The printf line runs first, so each call is recorded before `then` runs; fields are joined
    // by '|', and an unset variable leaves its field empty.
    write("record.sh",
          "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s\\n' \"$*\" \"$BOARD\" \"$EVENT\" \"$REMINDER\" "
          "\"$TIME\" \"$MESSAGE\" >> '" +
              file("notified") + "'\n" + then + "\n",
          true);
    return file("record.sh");
}

std::vector<std::string> ConfDir::notified() const {
    std::vector<std::string> calls;
    // Each line of the file becomes one entry; a final newline adds no empty entry.
    std::istringstream in(e2e::fileText(file("notified")));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

Watch::Watch(const std::vector<std::string>& args, const std::vector<std::string>& extra,
             bool journal) {
    std::vector<std::string> argv = {BOARDWATCH_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    int err[2];
    // Close-on-exec keeps these pipe ends out of every child; the dup2 actions below give
    // boardwatch its own copies on 1 and 2, which do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env = extra;
    if (journal) {
        struct stat st {};
        // The device and inode come from the write end that becomes the child's standard output,
        // so the value matches what the child finds on its fd 1.
        fstat(out[1], &st);
        env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                      std::to_string(st.st_ino));
    }
    std::vector<std::string> envs = bw::environmentWith(env);
    // cenv points into the strings in envs, so envs must stay alive until posix_spawn returns.
    std::vector<char*> cenv;
    for (std::string& e : envs) {
        cenv.push_back(e.data());
    }
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child never reads the test's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> cargs = e2e::cArgs(argv);
    // Taken just before the spawn, so line times count from launch.
    start_ = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends; reads then see end-of-file once the child and anything it
    // started have closed theirs, which is what lets waitExit's final drain finish.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start boardwatch");
    }
}

Watch::~Watch() {
    // status_ is set only once waitExit has reaped the child, so a reaped pid is never signalled.
    // waitpid collects the killed child so no zombie is left.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
    if (err_ >= 0) {
        close(err_);
    }
}

void Watch::readSome(int timeoutMs) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // A timeout, an error or an interrupted poll all return with nothing read.
    if (poll(p, 2, timeoutMs) <= 0) {
        return;
    }
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        // POLLHUP counts as readable: after the writer closes, read returns 0, the fd is closed
        // and set to -1, and callers treat -1 as the stream's end.
        if ((p[i].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        // A reference, so closing here also updates the member.
        int& fd = i == 0 ? out_ : err_;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            close(fd);
            fd = -1;
            continue;
        }
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        if (i == 0) {
            // One timestamp per chunk: every line completed by this read gets the same time.
            const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            partial_.append(buf, static_cast<std::size_t>(n));
            // partial_ keeps the bytes after the last newline until a later chunk ends the line;
            // for example, chunks "a\nb" then "c\n" give the lines "a" and "bc". Text never
            // followed by a newline does not reach `lines`.
            for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
                lines.emplace_back(t, partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
    }
}

bool Watch::readUntil(const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done sees all of `out` gathered so far, not only the new bytes.
    while (!done(out)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // With both pipes closed, `out` can no longer grow, so the loop just paces itself until
        // the deadline.
        if (out_ < 0 && err_ < 0) {
            usleep(10000);
        }
        readSome(20);
    }
    return true;
}

int Watch::waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
        int st = 0;
        // WNOHANG lets the loop keep draining the pipes while it waits; a child blocked on a full
        // pipe could otherwise never exit.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // For example, exit(3) gives 3, and death by SIGTERM (15) gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // status_ stays -1, so the destructor still kills the child.
            return -1;
        }
        if (out_ < 0 && err_ < 0) {
            usleep(10000);
        }
        readSome(20);
    }
    // After the exit, reading continues until both pipes reach their end, so `out` and `err` are
    // complete; descendants that still hold the pipes keep this loop going.
    while (out_ >= 0 || err_ >= 0) {
        readSome(100);
    }
    return status_;
}

void Watch::signal(int sig) const {
    kill(pid_, sig);
}

namespace {

// Fields 4 (ppid) and 5 (pgrp) of /proc/PID/stat, and its state (field 3).
bool statOf(pid_t pid, char& state, pid_t& ppid, pid_t& pgrp) {
    // The command name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last ')'; +2 skips the ')' and the space after it.
    const std::string stat = e2e::fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(stat.substr(close + 2));
    rest >> state >> ppid >> pgrp;
    // False when the process is gone or the line is too short to hold the three fields.
    return static_cast<bool>(rest);
}

std::vector<pid_t> processes(const std::function<bool(pid_t ppid, pid_t pgrp)>& keep) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    // If /proc cannot be opened, the result is empty. Entries that are not numbers give atoi 0 and
    // are skipped by the pid > 0 test.
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        char state = 0;
        pid_t ppid = 0;
        pid_t pgrp = 0;
        if (pid > 0 && statOf(pid, state, ppid, pgrp) && state != 'Z' && keep(ppid, pgrp)) {
            out.push_back(pid);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return out;
}

} // namespace

std::vector<pid_t> groupMembers(pid_t group) {
    return processes([&](pid_t, pid_t pgrp) { return pgrp == group; });
}

std::vector<pid_t> childrenOf(pid_t parent) {
    return processes([&](pid_t ppid, pid_t) { return ppid == parent; });
}

bool alive(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    return statOf(pid, state, ppid, pgrp) && state != 'Z';
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // Each search resumes after the previous match, so matches do not overlap: "aaaa" with needle
    // "aa" counts 2.
    for (std::size_t at = hay.find(needle); at != std::string::npos;
         at = hay.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

} // namespace bwtest
