// boardwatch's lines on standard output, written by a thread of their own from a bounded
// buffer: a journal or a terminal that stops taking lines never holds up the supervisor.
#pragma once

#include "destination.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace bw {

class StdoutLog : public Log {
public:
    // board: names the log's own warnings. journal: each line starts with "<N>". fd: where the
    // lines go (standard output). capacity: bytes held for events and warnings; trace lines
    // (priority 7) get a quarter of it, so that they never crowd out an event.
    StdoutLog(std::string board, bool journal, int fd = 1, std::size_t capacity = 1 << 20);
    ~StdoutLog() override;
    StdoutLog(const StdoutLog&) = delete;
    StdoutLog& operator=(const StdoutLog&) = delete;

    void line(int priority, std::string_view text) override;

    // Waits until every line taken so far is written, at most until `deadline`.
    bool flush(std::chrono::steady_clock::time_point deadline);
    // Writes what it holds until `deadline`, then stops its thread: true when all was written.
    // A thread caught in a write that never returns is left to the end of the process.
    bool finish(std::chrono::steady_clock::time_point deadline);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// True when standard output is the journal: JOURNAL_STREAM names its device and inode.
bool stdoutIsJournal();

} // namespace bw
