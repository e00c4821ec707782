/*
 * Decodes the escapes of fault texts into raw bytes and parses byte counts with binary size
 * suffixes. Both report bad input as UsageError, so the command line is refused with a usage
 * status.
 */
#include "text.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"

#include <limits>

namespace boardsim {

using boardtools::parseCount;
using boardtools::UsageError;

using boardtools::parseCount;
using boardtools::quoted;
using boardtools::UsageError;

namespace {

// Gives the value of one hex digit in either case, or -1 so that the caller can refuse a
// non-digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string unescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (i + 1 >= text.size()) {
            throw UsageError(quoted("text ends with a lone backslash:", text));
        }
        const char e = text[++i];
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        case '0':
            out += '\0';
            break;
        case 'x': {
            // Each digit position is checked against the end first, so a \x at the end or with a
            // single digit gets -1 and is refused. Example: \x4F gives 4*16+15 = 79.
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                throw UsageError(quoted("\\x needs two hex digits in", text));
            }
            out += static_cast<char>(hi * 16 + lo);
            // Skips both digits; the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            throw UsageError(std::string("unknown escape \\") + e + " in '" + std::string(text) +
                             "' (use \\r \\n \\\\ \\0 \\xHH)");
        }
    }
    return out;
}

std::uint64_t parseSize(std::string_view text, std::string_view what) {
    std::uint64_t unit = 1;
    std::string_view digits = text;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            unit = 1ULL << 10;
            break;
        case 'M':
        case 'm':
            unit = 1ULL << 20;
            break;
        case 'G':
        case 'g':
            unit = 1ULL << 30;
            break;
        default:
            break;
        }
        // Only a recognised suffix is stripped, so "12" is parsed whole and "12X" reaches
        // parseCount with its X.
        if (unit != 1) {
            digits.remove_suffix(1);
        }
    }
    const std::uint64_t n = parseCount(digits, what);
    // Dividing first keeps the product from wrapping. With unit 2^30, any count above 2^34-1 is
    // refused, and "5G" gives 5*2^30 = 5368709120.
    if (n > std::numeric_limits<std::uint64_t>::max() / unit) {
        throw UsageError(quoted(std::string(what) + " is too large:", text));
    }
    return n * unit;
}

} // namespace boardsim
