// Making text that came from elsewhere safe to show, and the small readings boardwatch shares.
#pragma once

#include <string>
#include <string_view>

namespace bw {

// Printable ASCII stays as it is; every other byte, and the backslash itself, becomes \xNN, so
// the result can go to a terminal, a command's environment or a JSON string as it is.
std::string escapeBytes(std::string_view bytes);

// At most `limit` bytes of `bytes`, escaped, with "..." when something was left out.
std::string escapeShort(std::string_view bytes, std::size_t limit);

// "05:02:16": the local time of day.
std::string clockTime(long long unixSeconds);

} // namespace bw
