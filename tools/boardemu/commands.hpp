// The pin commands typed on boardemu's standard input, one per line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardemu {

struct Command {
    enum class Kind { Switch, Motion, Reset, Vanish, Quit };
    Kind kind = Kind::Quit;
    bool on = false;

    bool operator==(const Command&) const = default;
};

// "switch on", "switch off", "motion on", "motion off", "reset", "vanish" or "quit": words
// separated by blanks, blanks around them ignored. Throws boardtools::UsageError saying what is
// wrong otherwise.
Command parseCommand(std::string_view line);

// Cuts standard input into lines. A line longer than kMaxLine bytes is not kept: it is reported
// once, as too long, when it ends.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLine = 256;

    struct Line {
        std::string text; // without its LF, or the CR LF of a line typed on another system
        bool tooLong = false;

        bool operator==(const Line&) const = default;
    };

    std::vector<Line> feed(std::string_view bytes);
    // At the end of the input: the last line if it had no line end.
    std::optional<Line> finish();

private:
    Line take();

    std::string text_;
    bool tooLong_ = false;
};

} // namespace boardemu
