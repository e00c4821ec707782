// The link to the monitor beneath the board logic. This build reaches the PC over the UART (a
// TCP-to-serial bridge on the PC's side); another link supplies the same functions.
#pragma once

#include <stdint.h>

namespace transport {

void begin();
// Takes the next byte received from the monitor; false when none is waiting.
bool read(uint8_t& byte);
// Sends bytes to the monitor; returns once the hardware has taken the last one.
void write(const uint8_t* bytes, uint8_t n);
// Looks after the link; true when a new connection has replaced the old one (a serial line has
// no connections and always says false).
bool poll();
// True when nothing received waits to be read, so the processor may sleep until the next
// interrupt. Called with interrupts off.
bool idle();

} // namespace transport
