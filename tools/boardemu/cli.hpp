// boardemu's command line.
#pragma once

#include "options.hpp" // boardsim's Endpoint

#include <cstdint>
#include <string>
#include <vector>

namespace boardemu {

struct Options {
    enum class Mode { Run, Help };
    Mode mode = Mode::Run;
    boardsim::Endpoint listen;
    bool switchOn = false;
    bool motion = false;
    // The monitor's bytes are held this long before they reach the board.
    std::uint64_t answerDelayMs = 0;
    // The exchange log: empty for none, "-" for standard error.
    std::string logPath;
    bool paced = true;
    // The firmware talks to an emulated W5100 on the SPI pins instead of the UART.
    bool ethernet = false;
    std::string firmware;
};

// The arguments after the program name; every option takes its value as the next argument or
// after '='. Throws boardsim::UsageError.
Options parseArgs(const std::vector<std::string>& args);

std::string usageText();

} // namespace boardemu
