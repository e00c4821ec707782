#include "uptime.hpp"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

namespace {

// 10 ms unless the build says otherwise (the Ethernet build polls its chip every millisecond).
#ifndef BOARD_TICK_MS
#define BOARD_TICK_MS 10
#endif
const board::Millis kTickMs = BOARD_TICK_MS;
volatile board::Millis millis;

} // namespace

ISR(TIMER1_COMPA_vect) {
    millis = static_cast<board::Millis>(millis + kTickMs);
}

namespace uptime {

void begin() {
    // CTC mode, clock / 8: 2 MHz, so a compare value of 19999 gives 100 interrupts a second (and
    // 1999 a thousand). The clock runs before the compare value is written (simulators set the
    // mode up only then); a match that came meanwhile is cleared before the interrupt is enabled.
    TCCR1A = 0;
    TCCR1B = _BV(WGM12) | _BV(CS11);
    OCR1A = static_cast<uint16_t>(F_CPU / 8 / (1000 / kTickMs) - 1);
    TCNT1 = 0;
    TIFR1 = _BV(OCF1A);
    TIMSK1 = _BV(OCIE1A);
}

board::Millis now() {
    board::Millis m;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        m = millis;
    }
    return m;
}

} // namespace uptime
