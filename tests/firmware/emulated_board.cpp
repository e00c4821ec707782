#include "emulated_board.hpp"

#include "harness.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

EmulatedBoard::EmulatedBoard(const Image& image, const std::vector<std::string>& args) {
    char dir[] = "/tmp/boardemu-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    logPath_ = std::string(dir) + "/exchange.log";
    std::vector<std::string> argv = {BOARDEMU_BINARY, "--listen", "127.0.0.1:0", "--log", logPath_};
    argv.insert(argv.end(), image.args.begin(), image.args.end());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back(image.elf);

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> cargs = cArgs(argv);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
        close(in_);
        close(out_);
        throw std::runtime_error("cannot start boardemu");
    }
    pid_ = pid;
    // A test that has finished with the emulator must not die writing to it.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        port_ = listeningPort(out_, "boardemu");
    } catch (...) {
        // Left running, the emulator would hold the test's output open after the test.
        stop();
        throw;
    }
}

EmulatedBoard::~EmulatedBoard() {
    stop();
}

void EmulatedBoard::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitExit(pid_, std::chrono::seconds(10));
        pid_ = -1;
    }
    close(in_);
    close(out_);
    in_ = out_ = -1;
    std::remove(logPath_.c_str());
    rmdir(logPath_.substr(0, logPath_.rfind('/')).c_str());
}

void EmulatedBoard::command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to boardemu");
    }
}

bool EmulatedBoard::readSome(std::chrono::milliseconds limit) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string EmulatedBoard::awaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readSome(left)) {
            return "";
        }
    }
}

std::string EmulatedBoard::rest() {
    while (readSome(std::chrono::milliseconds(1000))) {
    }
    return pending_;
}

int EmulatedBoard::quit() {
    command("quit");
    const int status = waitExit(pid_, std::chrono::seconds(5));
    if (status >= 0) {
        pid_ = -1;
    }
    return status;
}

std::string EmulatedBoard::log() const {
    return fileText(logPath_);
}

} // namespace e2e
