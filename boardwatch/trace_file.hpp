// boardmon's standard output kept byte for byte in a file, rotated at a size: FILE, then FILE.1
// (newest) to FILE.keep. Written by a thread of its own from a bounded buffer, so that a slow or
// full disk loses bytes (counted, and said as a warning) but never holds up the monitor.
#pragma once

#include "destination.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bw {

class TraceFile {
public:
    TraceFile(std::string path, std::uint64_t maxSize, int keep, std::string board, Log& log,
              std::size_t capacity = 1 << 20);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Never waits: what does not fit in the buffer is dropped and counted.
    void write(std::string_view bytes);
    // Writes what it holds until `deadline`, then stops: true when everything was written.
    bool finish(std::chrono::steady_clock::time_point deadline);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace bw
