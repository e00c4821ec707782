// Numbers from the command line and bytes in the exchange log, alike in both tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace boardtools {

// The log form of bytes: printable ASCII as is except " and \ (backslashed), CR and LF as \r and
// \n, any other byte as \xHH in lower case. Reversible, and never contains a line break.
std::string escapeForLog(std::string_view bytes);

// A decimal count without sign. `what` names the value in the error message.
std::uint64_t parseCount(std::string_view digits, std::string_view what);

// A count of milliseconds, at most one hour, so that it always fits a poll() time-out.
std::uint64_t parseMillis(std::string_view digits, std::string_view what);

// "WHAT 'TEXT'": how an error message shows the text it refuses.
std::string quoted(std::string_view what, std::string_view text);

} // namespace boardtools
