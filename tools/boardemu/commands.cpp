/*
 * Parses the commands typed on boardemu's standard input and cuts the raw input into lines for
 * them. LineSplitter keeps a partial line across feed() calls, and finish() hands over a last line
 * that had no LF. words() splits a line on blanks, and parseCommand() matches the exact words.
 */
#include "commands.hpp"

#include "common/errors.hpp"

namespace boardemu {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Runs of blanks collapse; a line of only blanks gives no words, which parseCommand refuses.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

} // namespace

// Word count and spelling must match exactly: "switch on now" or "Quit" throw.
Command parseCommand(std::string_view line) {
    const std::vector<std::string_view> w = words(line);
    if (w.size() == 1 && w[0] == "quit") {
        return {Command::Kind::Quit, false};
    }
    if (w.size() == 1 && w[0] == "reset") {
        return {Command::Kind::Reset, false};
    }
    if (w.size() == 1 && w[0] == "vanish") {
        return {Command::Kind::Vanish, false};
    }
    if (w.size() == 2 && (w[0] == "switch" || w[0] == "motion") &&
        (w[1] == "on" || w[1] == "off")) {
        return {w[0] == "switch" ? Command::Kind::Switch : Command::Kind::Motion, w[1] == "on"};
    }
    throw boardtools::UsageError(
        "unknown command (use switch on|off, motion on|off, reset, vanish or quit)");
}

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view bytes) {
    std::vector<Line> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            lines.push_back(take());
        } else if (text_.size() < kMaxLine) {
            text_ += c;
        } else {
            tooLong_ = true;
        }
    }
    return lines;
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
    if (text_.empty() && !tooLong_) {
        return std::nullopt;
    }
    return take();
}

LineSplitter::Line LineSplitter::take() {
    Line line{std::move(text_), tooLong_};
    text_.clear();
    tooLong_ = false;
    // A too-long line comes back with empty text; only one trailing CR is removed, so "on\r\r"
    // keeps one.
    if (line.tooLong) {
        line.text.clear();
    } else if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
    }
    return line;
}

} // namespace boardemu
