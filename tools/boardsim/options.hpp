// The command line.
#pragma once

#include "common/endpoint.hpp"
#include "faults.hpp"
#include "scenario.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

struct Options {
    enum class Mode { Serve, WriteAlarm, Help };
    Mode mode = Mode::Serve;
    boardtools::Endpoint listen;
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
