// A program that a test or a benchmark starts: its standard streams as the caller wants them,
// its first line, its end. The one way this project's tests spawn, wait for and stop a child.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// One of the child's standard streams.
struct Stream {
    enum class Kind {
        Inherit, // this process's own
        Pipe,    // a pipe whose other end the Child keeps (in(), out(), err())
        DevNull, // /dev/null
        Closed,  // the descriptor not open at all
        Fd,      // a descriptor the caller made; the Child closes the caller's copy once started
    };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static Stream inherit() { return {}; }
    static Stream pipe() { return {Kind::Pipe, -1}; }
    static Stream devNull() { return {Kind::DevNull, -1}; }
    static Stream closed() { return {Kind::Closed, -1}; }
    static Stream from(int fd) { return {Kind::Fd, fd}; }
};

struct ChildSpec {
    std::vector<std::string> argv;
    Stream in;
    Stream out;
    Stream err;
    // Entries ("NAME=value") added to the environment, replacing any of the same name.
    std::vector<std::string> env;
    // argv[0] is looked up on PATH.
    bool searchPath = false;
    // SIGPIPE and SIGXFSZ at their default actions, whatever this process does with them.
    bool defaultSignals = false;
};

class Child {
public:
    // Starts the program. Throws std::runtime_error when it cannot be started.
    explicit Child(const ChildSpec& spec);
    // A child still running is killed (SIGKILL) and reaped; the pipes are closed.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    // This side of each piped stream; -1 when that stream is not a pipe (or was closed).
    int in() const { return in_; }
    int out() const { return out_; }
    int err() const { return err_; }
    void closeIn();
    void closeOut();

    // Waits at most `limit` for the child to end: its exit status, 128 + the signal that ended
    // it, or -1 when it has not ended.
    int wait(std::chrono::milliseconds limit);
    // Sends `sig` and waits at most `limit`; a child still there then is killed. The status as
    // wait() gives it.
    int stop(int sig, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether it has been reaped; then how: the status it exited with (-1 when a signal ended
    // it), the signal that ended it (0 when it exited).
    bool ended() const { return pid_ < 0; }
    int exitStatus() const { return exitStatus_; }
    int endSignal() const { return endSignal_; }

private:
    int pid_ = -1;
    int exitStatus_ = -1;
    int endSignal_ = 0;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// argv as posix_spawn takes it, ending in a null pointer; the strings must outlive it.
std::vector<char*> cArgs(const std::vector<std::string>& argv);

// This process's environment with `extra` entries ("NAME=value") added or replacing.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

// Waits at most `limit` for child `pid` to end: its exit status, 128 + the signal that ended it,
// or -1 when it has not ended (or is no child).
int waitExit(int pid, std::chrono::milliseconds limit);

// Reads a board's first line, "listening on ADDRESS:PORT" and perhaps " (what it was given)",
// from fd (waiting at most 10 s) and returns the port; the whole line goes to `line` when given.
// Throws naming `who` when the line does not come.
int listeningPort(int fd, const std::string& who, std::string* line = nullptr);

// A TCP connection to 127.0.0.1:port with Nagle's delay off, so that each request leaves in one
// segment at once; -1, with errno set, when it cannot be made.
int connectLoopback(int port);

// The milliseconds left until `deadline`, 0 once it has passed: a poll() time-out.
int remainingMs(std::chrono::steady_clock::time_point deadline);

// A file's whole content; "" when it cannot be read.
std::string fileText(const std::string& path);

// A loopback port on which nothing listens: bound to port 0, read back, released. Someone else
// may take it in between; a caller that starts a server on it retries with another. Throws
// std::runtime_error when no port can be had.
int unusedPort();

} // namespace testsupport
