// Byte strings and sizes in boardsim's fault plans: the escapes accepted in fault texts, and the
// byte counts of floods and long lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace boardsim {

// Turns a fault TEXT into bytes: \r \n \\ \0 and \xHH (two hex digits) are escapes, everything
// else stands for itself. Throws UsageError on any other escape.
std::string unescapeText(std::string_view text);

// A byte count with an optional K, M or G suffix (powers of 1024, either case).
std::uint64_t parseSize(std::string_view text, std::string_view what);

} // namespace boardsim
