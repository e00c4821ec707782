// Cuts a byte stream into lines as they arrive, whatever the reads' sizes. Lines have no length
// limit, but only the first `keep` bytes of one are held for matching; the rest is counted.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

struct Line {
    std::string text;        // the line without its end, at most `keep` bytes of it
    std::size_t dropped = 0; // bytes of the line beyond those held
    bool cut = false;        // the stream ended before the line's end
};

class LineSplitter {
public:
    enum class End { CrLf, Lf };
    explicit LineSplitter(End end, std::size_t keep = 4096) : end_(end), keep_(keep) {}

    // Calls onLine once for each line that `bytes` completes.
    void feed(std::string_view bytes, const std::function<void(const Line&)>& onLine);

    // The stream ended: the line it was in the middle of, if any.
    std::optional<Line> finish();

private:
    void append(char c);

    End end_;
    std::size_t keep_;
    Line line_;
    bool pendingCr_ = false;
};

} // namespace bw
