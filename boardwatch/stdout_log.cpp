/*
 * Queues boardwatch's lines under a byte budget and writes them to a descriptor from a thread of
 * their own, so line() only takes a lock and appends or drops. line() appends to Shared::lines and
 * wakes the writer, which takes a batch off the front, unlocks, writes it with writeAll() and then
 * wakes flush() and finish(). The object and its thread each hold a shared_ptr to Shared, so a
 * detached writer keeps its state after the object is gone. Once finish() has set stop, line()
 * drops every line.
 */
#include "stdout_log.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bw {

// mu guards the queue, the counters and the flags; cv signals both new lines and the end of each
// batch.
struct StdoutLog::Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<int, std::string>> lines;
    std::size_t bytes = 0;      // held, all priorities
    std::size_t traceBytes = 0; // held, priority 7
    std::size_t dropped = 0;    // lines left out since the last note of it
    // True while a batch is written outside the lock, so that flush() does not take an empty queue
    // for all written.
    bool writing = false;
    bool stop = false;
    std::string board;
    bool journal = false;
    int fd = 1;
    std::size_t capacity = 0;
    std::thread thread;
};

namespace {

// Writes all of `text`, waiting for the descriptor to take it and looking at `stop` between
// waits; false when stopped or the descriptor failed.
bool writeAll(StdoutLog::Shared& s, std::string_view text) {
    while (!text.empty()) {
        pollfd p{s.fd, POLLOUT, 0};
        // A 100 ms wait, so that a stop is seen within about that long even when the descriptor
        // never becomes writable.
        const int ready = poll(&p, 1, 100);
        if (ready == 0) {
            std::lock_guard lock(s.mu);
            if (s.stop) {
                return false;
            }
            continue;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // At most one page: after POLLOUT a pipe takes that much without waiting.
        const ssize_t n = write(s.fd, text.data(), std::min<std::size_t>(text.size(), 4096));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // A zero write or any other error ends this batch; what is left of it is not written.
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void writer(std::shared_ptr<StdoutLog::Shared> sp) {
    StdoutLog::Shared& s = *sp;
    std::unique_lock lock(s.mu);
    for (;;) {
        s.cv.wait(lock, [&] { return s.stop || !s.lines.empty(); });
        // Woken with nothing queued means stop is set; lines queued before the stop are still
        // written first.
        if (s.lines.empty()) {
            return;
        }
        std::string out;
        // Gathers at least 64 KiB when that much is queued; the last line taken may carry the
        // batch past it.
        while (!s.lines.empty() && out.size() < 65536) {
            auto& [priority, text] = s.lines.front();
            // The budget is given back when a line is taken off the queue, not when it has been
            // written.
            s.bytes -= text.size();
            if (priority == 7) {
                s.traceBytes -= text.size();
            }
            if (s.journal) {
                out += "<" + std::to_string(priority) + ">";
            }
            out += text;
            out += '\n';
            s.lines.pop_front();
        }
        // The note waits until the queue is under half its capacity (524288 bytes with the default
        // 1 MiB), and goes out at priority 4 in journal form.
        if (s.dropped > 0 && s.bytes < s.capacity / 2) {
            out += (s.journal ? "<4>" : "") + s.board + ": warning: " + std::to_string(s.dropped) +
                   " lines could not be written to standard output in time and were left out\n";
            s.dropped = 0;
        }
        s.writing = true;
        // Unlocked during the write, so that line() can keep queueing while the descriptor is
        // slow.
        lock.unlock();
        const bool ok = writeAll(s, out);
        lock.lock();
        s.writing = false;
        s.cv.notify_all();
        if (!ok && s.stop) {
            return;
        }
    }
}

} // namespace

StdoutLog::StdoutLog(std::string board, bool journal, int fd, std::size_t capacity)
    : shared_(std::make_shared<Shared>()) {
    shared_->board = std::move(board);
    shared_->journal = journal;
    shared_->fd = fd;
    shared_->capacity = capacity;
    shared_->thread = std::thread(writer, shared_);
}

StdoutLog::~StdoutLog() {
    finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

void StdoutLog::line(int priority, std::string_view text) {
    {
        std::lock_guard lock(shared_->mu);
        Shared& s = *shared_;
        // Trace lines are checked against their own quarter: with 1 MiB, traceBytes at 262000 and
        // a 200-byte trace line, 262200 > 262144, so it is dropped and counted.
        const std::size_t limit = priority >= 7 ? s.capacity / 4 : s.capacity;
        if ((priority >= 7 ? s.traceBytes : s.bytes) + text.size() > limit || s.stop) {
            ++s.dropped;
            return;
        }
        s.bytes += text.size();
        if (priority >= 7) {
            s.traceBytes += text.size();
        }
        s.lines.emplace_back(priority, std::string(text));
    }
    shared_->cv.notify_all();
}

bool StdoutLog::flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mu);
    return shared_->cv.wait_until(lock, deadline,
                                  [&] { return shared_->lines.empty() && !shared_->writing; });
}

// flush() runs first so that queued lines get their chance before stop makes line() drop.
bool StdoutLog::finish(std::chrono::steady_clock::time_point deadline) {
    const bool all = flush(deadline);
    {
        std::lock_guard lock(shared_->mu);
        shared_->stop = true;
    }
    shared_->cv.notify_all();
    if (shared_->thread.joinable()) {
        if (all) {
            shared_->thread.join();
        } else {
            // It may be inside a write to a terminal that never takes it: it keeps its own
            // share of the state and goes with the process.
            shared_->thread.detach();
        }
    }
    return all;
}

bool stdoutIsJournal() {
    const char* js = std::getenv("JOURNAL_STREAM");
    if (js == nullptr) {
        return false;
    }
    // JOURNAL_STREAM holds "device:inode"; only when both equal what fstat reports for descriptor
    // 1 is the variable taken to still describe standard output.
    struct stat st {};
    if (fstat(1, &st) != 0) {
        return false;
    }
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) {
        return false;
    }
    return dev == static_cast<unsigned long long>(st.st_dev) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

} // namespace bw
