/*
 * Turns cycle letters, from the command line or from a file, into Cycle values, and steps through
 * them as the board's switch is read. Each Scenario::switchOn call consumes one cycle, and motion
 * readings reflect the cycle it chose.
 */
#include "scenario.hpp"

#include "common/errors.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace boardsim {

using boardtools::RuntimeFailure;
using boardtools::UsageError;

namespace {

// The six whitespace characters of the C locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::vector<Cycle> parseCycles(std::string_view letters) {
    std::vector<Cycle> cycles;
    for (const char c : letters) {
        switch (c) {
        case 'M':
        case 'o':
        case '.':
            // The enum's values are the letters themselves, so the cast maps 'M' to OnMotion, 'o'
            // to OnQuiet and '.' to Off.
            cycles.push_back(static_cast<Cycle>(c));
            break;
        default:
            if (!isSpace(c)) {
                throw UsageError(std::string("bad cycle letter '") + c +
                                 "' (use M for on with motion, o for on, . for off)");
            }
        }
    }
    return cycles;
}

std::vector<Cycle> loadCyclesFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw RuntimeFailure("cannot read cycles file " + path + ": " + std::strerror(errno));
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        throw RuntimeFailure("cannot read cycles file " + path);
    }
    std::string letters;
    bool comment = false;
    // A '#' hides everything up to the next newline. Newlines are dropped, and other whitespace
    // left here is skipped by parseCycles. For example, "oM # warm\n.." leaves "oM .." and parses
    // to four cycles.
    for (const char c : all.str()) {
        if (c == '\n') {
            comment = false;
        } else if (c == '#') {
            comment = true;
        } else if (!comment) {
            letters += c;
        }
    }
    try {
        return parseCycles(letters);
    } catch (const UsageError& e) {
        throw UsageError(std::string(e.what()) + " in " + path);
    }
}

bool Scenario::switchOn() {
    // Once the letters run out, every reading is Off and next_ no longer advances.
    current_ = next_ < cycles_.size() ? cycles_[next_++] : Cycle::Off;
    return current_ != Cycle::Off;
}

} // namespace boardsim
