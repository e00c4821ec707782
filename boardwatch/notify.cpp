/*
 * Runs the notify command for queued events on one worker thread. deliver() queues under mu_;
 * work() takes one event at a time and runs it through runOne() with the lock released; finish()
 * sets stop_ and a deadline, then joins. runOne() sends the child's output to a pipe, logs it line
 * by line, and moves from SIGTERM to SIGKILL at the time-out or the stop deadline. Events that
 * cannot be run are counted in dropped_, and the worker says them as one warning.
 */
#include "notify.hpp"

#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace bw {
namespace {

// A command's own output shown in the event lines: enough for an error message.
constexpr std::size_t kOutputShown = 2048;
using Clock = std::chrono::steady_clock;

// Between SIGTERM and SIGKILL for a command that overstays.
constexpr std::chrono::seconds kGrace{2};

// Whole seconds print bare: 2000 ms gives "2 s". Otherwise there are three decimals: 2500 ms gives
// 500+1000=1500, substr drops the 1, so "2.500 s"; 50 ms gives "0.050 s".
std::string seconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                          : std::to_string(ms / 1000) + "." +
                                std::to_string(ms % 1000 + 1000).substr(1) + " s";
}

} // namespace

NotifyCommand::NotifyCommand(std::vector<std::string> command, std::chrono::milliseconds timeout,
                             std::size_t queue, std::string board, Log& log)
    : command_(std::move(command)), timeout_(timeout), capacity_(queue), board_(std::move(board)),
      log_(log), thread_([this] { work(); }) {}

NotifyCommand::~NotifyCommand() {
    finish(std::chrono::steady_clock::now());
}

void NotifyCommand::deliver(const Event& event, const BoardState& /*state*/) {
    {
        std::lock_guard lock(mu_);
        if (stop_) {
            ++dropped_;
            return;
        }
        // When full, the oldest waiting event gives way to the new one.
        if (queue_.size() >= capacity_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(event);
    }
    cv_.notify_all();
}

void NotifyCommand::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !queue_.empty() || dropped_ > 0; });
        // The count is logged with the lock released, so deliver() is not held up. The loop then
        // checks again, so a count is reported before the thread can return.
        if (dropped_ > 0) {
            const std::size_t n = dropped_;
            dropped_ = 0;
            lock.unlock();
            log_.line(4, board_ + ": warning: the notify command fell behind: " +
                             std::to_string(n) + " events were not given to it");
            lock.lock();
            continue;
        }
        if (queue_.empty()) {
            return;
        }
        // Past the stop deadline nothing more is run: the rest count as dropped, and the next pass
        // reports them.
        if (std::chrono::steady_clock::now() >= deadline_) {
            dropped_ += queue_.size();
            queue_.clear();
            continue;
        }
        const Event event = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const std::string trouble = runOne(event, Clock::now() + timeout_);
        if (!trouble.empty()) {
            log_.line(4, board_ + ": warning: notify command for " +
                             std::string(eventName(event.kind)) + ": " + trouble);
        }
        lock.lock();
    }
}

std::chrono::steady_clock::time_point NotifyCommand::stopDeadline() {
    std::lock_guard lock(mu_);
    return deadline_;
}

std::string NotifyCommand::runOne(const Event& event, Clock::time_point timeoutAt) {
    std::vector<std::string> argv = command_;
    argv.emplace_back(eventName(event.kind));
    ChildSpec spec;
    spec.argv = argv;
    spec.env =
        environmentWith({"BOARD=" + board_, "EVENT=" + std::string(eventName(event.kind)),
                         "MESSAGE=" + escapeBytes(event.message), "TIME=" + isoTime(event.time),
                         std::string("REMINDER=") + (event.reminder ? "1" : "0")});
    // One pipe takes both stdout and stderr. The parent's write end is closed right after the
    // start, so only the child's copies keep it open.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "cannot run " + command_[0] + ": no pipe";
    }
    spec.out = out[1];
    spec.err = out[1];
    Child child;
    const std::string why = startChild(spec, child);
    close(out[1]);
    if (!why.empty()) {
        close(out[0]);
        return "cannot run " + why;
    }
    std::string shown;
    std::string partial;
    const auto take = [&](const char* buf, ssize_t n) {
        // At most kOutputShown bytes are taken. Each finished line is logged as it comes, and the
        // unfinished rest waits in partial.
        for (ssize_t i = 0; i < n && shown.size() < kOutputShown; ++i) {
            shown += buf[i];
            if (buf[i] == '\n') {
                log_.line(6, board_ + ": notify: " + escapeBytes(partial));
                partial.clear();
            } else {
                partial += buf[i];
            }
        }
    };
    bool open = true;
    bool timedOut = false;
    bool cutShort = false; // ended because boardwatch stops, not by its own time-out
    bool termed = false;
    auto killAt = Clock::time_point::max();
    int status = 0;
    for (;;) {
        if (reapChild(child, status)) {
            break;
        }
        const auto now = Clock::now();
        const auto stopAt = stopDeadline();
        // Before SIGTERM the loop wakes at the earlier of the time-out and the stop deadline;
        // after it, at the SIGKILL time.
        auto wakeAt = termed ? killAt : std::min(timeoutAt, stopAt);
        if (!termed && now >= wakeAt) {
            timedOut = true;
            // Records whether the stop came before the command's own time-out; this chooses the
            // message returned.
            cutShort = stopAt < timeoutAt;
            signalGroup(child, SIGTERM);
            termed = true;
            killAt = now + kGrace;
            wakeAt = killAt;
        } else if (termed && now >= killAt) {
            signalGroup(child, SIGKILL);
            // No further signal is sent. The loop keeps polling until the child is reaped.
            killAt = now + std::chrono::hours(1);
            wakeAt = killAt;
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        pollfd p[2] = {{child.pidfd, POLLIN, 0}, {open ? out[0] : -1, POLLIN, 0}};
        // Now and then in any case: finish() may bring the stop nearer.
        poll(p, 2, static_cast<int>(std::clamp<long long>(wait, 0, 100)));
        if (open && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                // A read of 0, or an error other than EINTR, ends reading; EINTR leaves the pipe
                // open for another try.
                open = n < 0 && errno == EINTR;
            } else {
                take(buf, n);
            }
        }
    }
    // What it wrote just before it ended; whatever it left running may keep the pipe open, so
    // only what is there now.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; open && (n = read(out[0], buf, sizeof buf)) > 0;) {
        take(buf, n);
    }
    if (!partial.empty()) {
        log_.line(6, board_ + ": notify: " + escapeBytes(partial));
    }
    close(out[0]);
    if (timedOut && cutShort) {
        return command_[0] + " was still running when boardwatch stopped, and was killed";
    }
    if (timedOut) {
        return command_[0] + " did not end within " + seconds(timeout_) + " and was killed";
    }
    if (status != 0) {
        return command_[0] + " ended with " + describeWaitStatus(status);
    }
    return {};
}

void NotifyCommand::finish(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mu_);
        // A call after the thread was joined does nothing, so the destructor's own call returns at
        // once.
        if (stop_ && !thread_.joinable()) {
            return;
        }
        stop_ = true;
        deadline_ = deadline;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string NotifyCommand::test(const Event& event,
                                std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mu_);
        // Brings the stop deadline forward to the test's, so runOne() ends the command by then.
        // The command runs on the calling thread, not through the queue.
        deadline_ = std::min(deadline_, deadline);
    }
    const std::string trouble = runOne(event, Clock::now() + timeout_);
    if (!trouble.empty()) {
        return std::string(kTestFailed) + trouble;
    }
    return "ran " + command_[0] + ": exit status 0";
}

} // namespace bw
