/*
 * Parses decimal counts and millisecond values from the command line, escapes bytes for the
 * exchange log, and builds the quoted form of refused text. parseMillis adds an upper limit on top
 * of parseCount, and every parse error message is built with quoted.
 */
#include "text.hpp"

#include "errors.hpp"

#include <limits>

namespace boardtools {

std::string quoted(std::string_view what, std::string_view text) {
    std::string s(what);
    s += " '";
    s += text;
    s += "'";
    return s;
}

std::string escapeForLog(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // This test must come before the printable range, which also holds " and \; backslashing
        // them keeps the log form reversible.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (b >= 0x20 && b <= 0x7e) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        }
    }
    return out;
}

std::uint64_t parseCount(std::string_view digits, std::string_view what) {
    if (digits.empty()) {
        throw UsageError(std::string(what) + " needs a number");
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            throw UsageError(quoted(std::string(what) + " is not a number:", digits));
        }
        const auto d = static_cast<std::uint64_t>(c - '0');
        // value * 10 + d fits exactly when value <= (max - d) / 10, tested without overflowing:
        // with value 1844674407370955161, d = 5 passes and gives max, d = 6 throws.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            throw UsageError(quoted(std::string(what) + " is too large:", digits));
        }
        value = value * 10 + d;
    }
    return value;
}

std::uint64_t parseMillis(std::string_view digits, std::string_view what) {
    constexpr std::uint64_t kHour = 3'600'000;
    const std::uint64_t ms = parseCount(digits, what);
    // Exactly one hour (3600000) is still accepted.
    if (ms > kHour) {
        throw UsageError(quoted(std::string(what) + " is longer than an hour:", digits));
    }
    return ms;
}

} // namespace boardtools
