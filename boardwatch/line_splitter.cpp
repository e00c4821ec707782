#include "line_splitter.hpp"

namespace bw {

void LineSplitter::append(char c) {
    if (line_.text.size() < keep_) {
        line_.text += c;
    } else {
        ++line_.dropped;
    }
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(const Line&)>& onLine) {
    for (const char c : bytes) {
        if (end_ == End::Lf) {
            if (c == '\n') {
                onLine(line_);
                line_ = Line{};
            } else {
                append(c);
            }
            continue;
        }
        // Only the pair CR LF ends a line: a lone CR or LF is a byte of the line like any other.
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') {
                onLine(line_);
                line_ = Line{};
                continue;
            }
            append('\r');
        }
        if (c == '\r') {
            pendingCr_ = true;
        } else {
            append(c);
        }
    }
}

std::optional<Line> LineSplitter::finish() {
    if (pendingCr_) {
        append('\r');
        pendingCr_ = false;
    }
    if (line_.text.empty() && line_.dropped == 0) {
        return std::nullopt;
    }
    Line last = std::move(line_);
    last.cut = true;
    line_ = Line{};
    return last;
}

} // namespace bw
