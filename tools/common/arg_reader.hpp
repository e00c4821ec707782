// The command-line walk both tools share: every option takes its value either as the next
// argument or after '='.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace boardtools {

// What --log wants, in both tools.
inline constexpr std::string_view kLogFileWanted = "a file name (or - for stderr)";

class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}

    // Moves to the next argument; false after the last.
    bool next();
    // The argument as given, and its option name without any "=VALUE".
    const std::string& arg() const { return args_[i_]; }
    const std::string& name() const { return name_; }
    // The option's value. Throws UsageError when there is none.
    std::string value();
    // The same, where an empty value is refused too: "NAME needs WANTED".
    std::string value(std::string_view wanted);
    // Throws UsageError when the option was given a value with '='.
    void noValue() const;
    // --help or -h (with no value): the caller prints its usage and stops reading.
    bool help() const;

private:
    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
    bool started_ = false;
    std::string name_;
    std::string inline_;
    bool hasInline_ = false;
};

} // namespace boardtools
