/*
 * Escapes bytes from outside into printable ASCII, cuts them to a length, and formats a time as
 * the local time of day.
 */
#include "text.hpp"

#include <ctime>

namespace bw {

std::string escapeBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped as well, so an escape in the output always comes from the code:
        // a single backslash becomes \x5C and a newline \x0A.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string escapeShort(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) {
        return escapeBytes(bytes);
    }
    // With limit 3, "abcdef" gives "abc..."; the limit counts input bytes, so the result can be up
    // to four times as long.
    return escapeBytes(bytes.substr(0, limit)) + "...";
}

std::string clockTime(long long unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // "HH:MM:SS" and its terminating zero need 9 of the 16 bytes.
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

} // namespace bw
