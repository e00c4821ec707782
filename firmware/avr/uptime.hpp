// The board's millisecond clock: Timer1 ticks every 10 ms (every BOARD_TICK_MS), which also wakes
// the processor from its idle sleep so the timers of the board logic run.
#pragma once

#include "board.hpp"

namespace uptime {

void begin();
board::Millis now();

} // namespace uptime
