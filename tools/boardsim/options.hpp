// The command line.
#pragma once

#include "faults.hpp"
#include "scenario.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

// A numeric listening address; IPv6 ones are written in brackets.
struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8888;
    bool v6 = false;

    std::string text() const;
    bool operator==(const Endpoint&) const = default;
};

// ADDRESS:PORT with a numeric IPv4 address or a bracketed IPv6 one, PORT 0..65535.
Endpoint parseEndpoint(std::string_view text);

// Walks a command line whose options take their value either as the next argument or after '='.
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
    // Throws UsageError when the option was given a value with '='.
    void noValue() const;

private:
    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
    bool started_ = false;
    std::string name_;
    std::string inline_;
    bool hasInline_ = false;
};

struct Options {
    enum class Mode { Serve, WriteAlarm, Help };
    Mode mode = Mode::Serve;
    Endpoint listen;
    std::vector<Cycle> cycles = parseCycles(kDefaultCycles);
    FaultPlan faults;
    // Pause before each request line is handled, so a monitor is already waiting when its answer
    // (or whatever replaces it) comes.
    std::uint64_t answerDelayMs = 0;
    std::string logPath = "-";
    bool once = false;
    std::string alarmPath;
};

// The arguments after the program name. Every option takes its value either as the next
// argument or after '='. Throws UsageError, or RuntimeFailure when a cycles file cannot be read.
Options parseArgs(const std::vector<std::string>& args);

std::string usageText();

} // namespace boardsim
