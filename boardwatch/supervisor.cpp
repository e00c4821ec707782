#include "supervisor.hpp"

#include "child.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

namespace bw {
namespace {

using Clock = std::chrono::steady_clock;

// How long the loop lets boardmon's output gather before reading it (see run()).
constexpr std::chrono::milliseconds kBatch{2};
// Room for boardmon's output while the loop is busy: far more than a cycle's trace.
constexpr int kPipeSize = 256 * 1024;

// How long boardmon has to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kStopGrace{3};

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

int onceStatus(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Disarmed:
    case RunOutcome::Stopped:
        return 0;
    case RunOutcome::Unreachable:
        return 3;
    case RunOutcome::Lost:
        return 4;
    case RunOutcome::Crashed:
        return 5;
    }
    return 5;
}

struct Supervisor::Run {
    Child child;
    int out = -1;
    int err = -1;
    TraceReader reader;
    LineSplitter journal{LineSplitter::End::CrLf};
    ~Run() {
        closeFd(out);
        closeFd(err);
        if (child.pidfd >= 0) {
            close(child.pidfd);
        }
    }
};

Supervisor::Supervisor(std::string board, const Settings& settings, Answers answers, Log& log,
                       std::vector<std::unique_ptr<Destination>>& destinations, TraceFile* trace,
                       int signalFd)
    : board_(std::move(board)), settings_(settings), answers_(std::move(answers)), log_(log),
      destinations_(destinations), trace_(trace), signalFd_(signalFd),
      tracker_(board_, settings.repeat) {}

Supervisor::~Supervisor() = default;

void Supervisor::deliver(const std::vector<Event>& events) {
    for (const Event& e : events) {
        for (auto& d : destinations_) {
            d->deliver(e, tracker_.state());
        }
    }
    statusChanged(!events.empty());
}

void Supervisor::statusChanged(bool toldByEvent) {
    const std::string status = tracker_.statusLine();
    if (status == status_) {
        return;
    }
    const bool first = status_.empty();
    status_ = status;
    sd_notifyf(0, "STATUS=%s", status.c_str());
    // An event carries the state with it; a change without one (the LED) is passed on alone.
    if (!first && !toldByEvent) {
        for (auto& d : destinations_) {
            d->stateChanged(tracker_.state());
        }
    }
}

void Supervisor::observe(const std::vector<Observation>& obs) {
    const Now now = Now::current();
    for (const Observation& o : obs) {
        deliver(tracker_.observe(o, now));
    }
}

bool Supervisor::startRun(const Now& now) {
    tracker_.startRun();
    auto run = std::make_unique<Run>();
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        deliver(tracker_.endRun({RunEnd::How::NotStarted, 0, "no pipe"}, now));
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        deliver(tracker_.endRun({RunEnd::How::NotStarted, 0, "no pipe"}, now));
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        deliver(tracker_.endRun({RunEnd::How::NotStarted, 0, "no pipe"}, now));
        return false;
    }
    // Two short lines: the pipe takes them at once, and boardmon reads no more.
    const std::string input = answers_.input();
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    ChildSpec spec;
    spec.argv = {settings_.program};
    spec.env = environmentWith({});
    spec.in = in[0];
    spec.out = out[1];
    spec.err = err[1];
    const std::string why = startChild(spec, run->child);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    run->out = out[0];
    run->err = err[0];
    fcntl(run->out, F_SETFL, O_NONBLOCK);
    fcntl(run->out, F_SETPIPE_SZ, kPipeSize);
    fcntl(run->err, F_SETFL, O_NONBLOCK);
    // Ready once the first start has been tried: a boardmon that cannot start is an event to
    // tell, not a service that failed to start.
    if (!ready_) {
        ready_ = true;
        sd_notify(0, "READY=1");
    }
    if (!why.empty()) {
        deliver(tracker_.endRun({RunEnd::How::NotStarted, 0, escapeBytes(why)}, now));
        return false;
    }
    run_ = std::move(run);
    return true;
}

// Reads what one of boardmon's pipes holds, without waiting, until it is empty (or 1 MiB has
// been read).
void Supervisor::readOutput(Run& run, int which) {
    int& fd = which == 1 ? run.out : run.err;
    char buf[65536];
    // A bounded drain, so that a boardmon that never stops writing cannot keep the loop from
    // its signals and its other pipe.
    for (int reads = 0; fd >= 0 && reads < 16; ++reads) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        if (n <= 0) {
            closeFd(fd);
            return;
        }
        const std::string_view bytes(buf, static_cast<std::size_t>(n));
        if (which == 1) {
            if (trace_ != nullptr) {
                trace_->write(bytes);
            }
            if (settings_.traceJournal) {
                run.journal.feed(bytes, [&](const Line& l) { log_.line(7, escapeBytes(l.text)); });
            }
            observe(run.reader.feedStdout(bytes));
        } else {
            observe(run.reader.feedStderr(bytes));
        }
    }
}

void Supervisor::endRun(const RunEnd& end) {
    Run& run = *run_;
    readOutput(run, 1);
    readOutput(run, 2);
    if (settings_.traceJournal) {
        if (std::optional<Line> last = run.journal.finish()) {
            log_.line(7, escapeBytes(last->text));
        }
    }
    observe(run.reader.finish());
    deliver(tracker_.endRun(end, Now::current()));
    run_.reset();
}

int Supervisor::run(bool once) {
    Clock::time_point startAt = Clock::now();
    statusChanged(false);
    for (;;) {
        if (!run_ && Clock::now() >= startAt) {
            if (!startRun(Now::current())) {
                if (once) {
                    return onceStatus(tracker_.runOutcome());
                }
                startAt = Clock::now() + settings_.pause;
            }
        }
        Clock::time_point wakeAt = Clock::now() + std::chrono::hours(1);
        if (!run_) {
            wakeAt = std::min(wakeAt, startAt);
        }
        if (const auto r = tracker_.nextReminder()) {
            wakeAt = std::min(wakeAt, *r);
        }
        pollfd fds[4] = {{signalFd_, POLLIN, 0},
                         {run_ ? run_->out : -1, POLLIN, 0},
                         {run_ ? run_->err : -1, POLLIN, 0},
                         {run_ ? run_->child.pidfd : -1, POLLIN, 0}};
        auto waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count() +
            1;
        if (run_ && run_->child.pidfd < 0) {
            waitMs = std::min<long long>(waitMs, 50); // no pidfd: look for its end now and then
        }
        const int ready = poll(fds, 4, static_cast<int>(std::clamp<long long>(waitMs, 0, 3600000)));
        if (ready < 0 && errno != EINTR) {
            return 1;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            (void)!read(signalFd_, &info, sizeof info);
            sd_notify(0, "STOPPING=1");
            if (run_) {
                // However it ends now, it was told to: no crash.
                endChild(run_->child, kStopGrace);
                endRun(RunEnd{RunEnd::How::Stopped, 0, {}});
            }
            return 0;
        }
        if (run_ && ((fds[1].revents | fds[2].revents) & (POLLIN | POLLHUP)) != 0) {
            // boardmon writes each trace line on its own, in bursts of a few dozen per exchange:
            // a moment's wait takes a burst in one read instead of one wake-up per line.
            std::this_thread::sleep_for(kBatch);
        }
        if (run_ && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            readOutput(*run_, 1);
        }
        if (run_ && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            readOutput(*run_, 2);
        }
        int status = 0;
        if (run_ && reapChild(run_->child, status)) {
            endRun(WIFEXITED(status) ? RunEnd{RunEnd::How::Exited, WEXITSTATUS(status), {}}
                                     : RunEnd{RunEnd::How::Signaled, WTERMSIG(status), {}});
            if (once) {
                return onceStatus(tracker_.runOutcome());
            }
            startAt = Clock::now() + settings_.pause;
        }
        deliver(tracker_.tick(Now::current()));
    }
}

} // namespace bw
