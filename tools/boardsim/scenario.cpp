#include "scenario.hpp"

#include "board.hpp"
#include "errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace boardsim {

namespace {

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

namespace {

// Byte views of a string for the board logic, whose lengths are 8-bit: a longer text is cut to
// 255 bytes, which keeps every rule intact (a packet counts at most 20 bytes, a request is one).
const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}
std::uint8_t size8(std::string_view text) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
}

} // namespace

std::optional<std::string> decodeRequest(std::string_view packet) {
    const int n = board::decodeRequest(bytes(packet), size8(packet));
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(packet.substr(3, static_cast<std::size_t>(n)));
}

std::optional<std::string> Board::answer(std::string_view request) {
    // The scenario stands in for the pins: each switch reading takes the next cycle.
    struct ScenarioPins {
        Board& board;
        bool switchOn() {
            Board& b = board;
            b.current_ = b.next_ < b.cycles_.size() ? b.cycles_[b.next_++] : Cycle::Off;
            return b.current_ != Cycle::Off;
        }
        bool motion() const { return board.current_ == Cycle::OnMotion; }
        void setLed(bool) const {}
    };
    ScenarioPins pins{*this};
    std::uint8_t answer[2];
    const std::uint8_t n = board::respond(bytes(request), size8(request), pins, answer);
    if (n == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(answer), n);
}

} // namespace boardsim
