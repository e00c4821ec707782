#include "trace_file.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bw {

struct TraceFile::Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::string pending;
    std::size_t dropped = 0; // bytes left out since the last warning
    bool writing = false;
    bool stop = false;
    std::size_t capacity = 0;
    std::thread thread;

    // Used by the writer thread alone.
    std::string path;
    std::uint64_t maxSize = 0;
    int keep = 0;
    std::string board;
    Log* log = nullptr;
    int fd = -1;
    std::uint64_t size = 0;
    std::string trouble; // the last failure said, so that it is said once
    std::chrono::steady_clock::time_point retryAt{};

    void warn(const std::string& what) {
        if (what != trouble) {
            trouble = what;
            log->line(4, board + ": warning: trace file " + path + ": " + what);
        }
    }

    bool open() {
        if (fd >= 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() < retryAt) {
            return false;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (fd < 0) {
            warn(std::string("cannot open: ") + std::strerror(errno));
            retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            return false;
        }
        struct stat st {};
        size = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        return true;
    }

    void rotate() {
        ::close(fd);
        fd = -1;
        if (keep == 0) {
            ::unlink(path.c_str());
        } else {
            for (int i = keep - 1; i >= 1; --i) {
                ::rename((path + "." + std::to_string(i)).c_str(),
                         (path + "." + std::to_string(i + 1)).c_str());
            }
            if (::rename(path.c_str(), (path + ".1").c_str()) != 0) {
                warn(std::string("cannot rotate: ") + std::strerror(errno));
            }
        }
        open();
    }

    // Returns the bytes that could not be written.
    std::size_t store(std::string_view data) {
        while (!data.empty()) {
            if (!open()) {
                return data.size();
            }
            // Rotate at a line's end where one fits: each file then holds whole lines.
            const std::uint64_t room = size < maxSize ? maxSize - size : 0;
            std::size_t n = data.size();
            if (n > room) {
                const std::size_t nl = data.substr(0, static_cast<std::size_t>(room)).rfind('\n');
                if (nl != std::string_view::npos) {
                    n = nl + 1;
                } else if (size > 0) {
                    rotate();
                    continue;
                } else {
                    n = static_cast<std::size_t>(room);
                }
            }
            const ssize_t w = ::write(fd, data.data(), n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                warn(std::string("cannot write: ") + std::strerror(w < 0 ? errno : EIO));
                ::close(fd);
                fd = -1;
                retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                return data.size();
            }
            trouble.clear();
            size += static_cast<std::uint64_t>(w);
            data.remove_prefix(static_cast<std::size_t>(w));
            if (size >= maxSize && !data.empty()) {
                rotate();
            }
        }
        return 0;
    }
};

namespace {

// A disk that stays full, or a file that cannot be opened, would otherwise give a warning for
// every second's trace: the first loss is said at once, then what is lost is added up and said
// at most this often, and once more when the file takes bytes again or boardwatch stops.
constexpr auto kLossWarningEvery = std::chrono::minutes(10);

// Says `lost` bytes that are missing from the trace file.
void sayLoss(TraceFile::Shared& s, std::size_t lost, std::string_view after) {
    s.log->line(4, s.board + ": warning: trace file " + s.path + ": " + std::to_string(lost) +
                       " bytes of boardmon's output could not be written and are missing" +
                       std::string(after));
}

void writer(std::shared_ptr<TraceFile::Shared> sp) {
    TraceFile::Shared& s = *sp;
    std::size_t unsaid = 0; // bytes lost and not yet said
    std::optional<std::chrono::steady_clock::time_point> lastSaid;
    std::unique_lock lock(s.mu);
    for (;;) {
        s.cv.wait(lock, [&] { return s.stop || !s.pending.empty(); });
        if (s.pending.empty()) {
            break;
        }
        std::string chunk;
        chunk.swap(s.pending);
        const std::size_t droppedBefore = s.dropped;
        s.dropped = 0;
        s.writing = true;
        lock.unlock();
        const std::size_t notStored = s.store(chunk);
        const std::size_t lost = notStored + droppedBefore;
        unsaid += lost;
        const auto now = std::chrono::steady_clock::now();
        if (lost > 0 && (!lastSaid || now - *lastSaid >= kLossWarningEvery)) {
            sayLoss(s, unsaid, "");
            unsaid = 0;
            lastSaid = now;
        } else if (notStored < chunk.size() && unsaid > 0) {
            // The file takes bytes again.
            sayLoss(s, unsaid, "; the trace file is written again");
            unsaid = 0;
            lastSaid.reset();
        }
        lock.lock();
        s.writing = false;
        s.cv.notify_all();
    }
    if (unsaid > 0) {
        sayLoss(s, unsaid, "");
    }
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
}

} // namespace

TraceFile::TraceFile(std::string path, std::uint64_t maxSize, int keep, std::string board, Log& log,
                     std::size_t capacity)
    : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
    shared_->maxSize = maxSize;
    shared_->keep = keep;
    shared_->board = std::move(board);
    shared_->log = &log;
    shared_->capacity = capacity;
    shared_->thread = std::thread(writer, shared_);
}

TraceFile::~TraceFile() {
    finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

void TraceFile::write(std::string_view bytes) {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->stop || shared_->pending.size() + bytes.size() > shared_->capacity) {
            shared_->dropped += bytes.size();
            return;
        }
        shared_->pending.append(bytes);
    }
    shared_->cv.notify_all();
}

bool TraceFile::finish(std::chrono::steady_clock::time_point deadline) {
    bool all = false;
    {
        std::unique_lock lock(shared_->mu);
        all = shared_->cv.wait_until(lock, deadline,
                                     [&] { return shared_->pending.empty() && !shared_->writing; });
        shared_->stop = true;
    }
    shared_->cv.notify_all();
    if (shared_->thread.joinable()) {
        if (all) {
            shared_->thread.join();
        } else {
            shared_->thread.detach(); // caught in a write to a disk that does not answer
        }
    }
    return all;
}

} // namespace bw
