// boardemu's command line.
#pragma once

#include "common/endpoint.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace boardemu {

struct Options {
    enum class Mode { Run, Help };
    Mode mode = Mode::Run;
    boardtools::Endpoint listen;
    bool switchOn = false;
    bool motion = false;
    // The monitor's bytes are held this long before they reach the board.
    std::uint64_t answerDelayMs = 0;
    // The exchange log: empty for none, "-" for standard error.
    std::string logPath;
    bool paced = true;
    // The firmware talks to an emulated W5100 on the SPI pins instead of the UART.
    bool ethernet = false;
    // UART: each new connection resets the processor, and what the monitor sends in the next
    // autoResetMs is lost, as with a bridge that raises DTR on a board with a bootloader. 0: no
    // reset.
    std::uint64_t autoResetMs = 0;
    // Ethernet: the W5100 ignores every access for this long after power-on.
    std::uint64_t chipReadyAfterMs = 0;
    std::string firmware;
};

// The arguments after the program name; every option takes its value as the next argument or
// after '='. Throws boardtools::UsageError.
Options parseArgs(const std::vector<std::string>& args);

std::string usageText();

} // namespace boardemu
