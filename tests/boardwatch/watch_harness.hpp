// Runs the real boardwatch in the background, with its own settings directory, and reads what
// it prints while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bwtest {

// A settings directory of its own, removed with everything in it when the object goes.
class ConfDir {
public:
    ConfDir();
    ~ConfDir();
    ConfDir(const ConfDir&) = delete;
    ConfDir& operator=(const ConfDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text, bool executable = false) const;
    // NAME.answers leading to 127.0.0.1:port.
    void answers(const std::string& board, int port) const;
    // A notify command that appends one line per call to `notified`:
    // "ARGS|BOARD|EVENT|REMINDER|TIME|MESSAGE", then runs `then` (shell text).
    std::string recorder(const std::string& then = "") const;
    // The recorded calls, one string per call.
    std::vector<std::string> notified() const;

private:
    std::string path_;
};

class Watch {
public:
    // Starts build/boardwatch with `args`; `env` entries are added to the environment. With
    // `journal`, JOURNAL_STREAM names its standard output, as systemd sets it for a service.
    explicit Watch(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   bool journal = false);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Reads standard output and error until `done(out)` holds or `limit` passes.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit);
    // Reads until boardwatch ends: its exit status, 128 + a signal, or -1 after `limit`.
    int waitExit(std::chrono::milliseconds limit);
    void signal(int sig) const;
    pid_t pid() const { return pid_; }

    std::string out;
    std::string err;
    // Each line of standard output with the time it was read, in seconds since the start.
    std::vector<std::pair<double, std::string>> lines;

private:
    void readSome(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string partial_;
    std::chrono::steady_clock::time_point start_;
};

// Every process whose process group is `group`.
std::vector<pid_t> groupMembers(pid_t group);
// The children of `parent`.
std::vector<pid_t> childrenOf(pid_t parent);
// True when `pid` is a live process (not gone, not a zombie).
bool alive(pid_t pid);

// How many times `needle` stands in `hay`.
std::size_t count(const std::string& hay, const std::string& needle);

} // namespace bwtest
