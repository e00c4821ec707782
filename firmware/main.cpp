// The board's firmware: reads requests from the link, answers them from the pins, and sleeps in
// between. Everything it keeps is static.
#include "avr/pins.hpp"
#include "avr/uptime.hpp"
#include "board.hpp"
#include "transport.hpp"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

namespace {

AvrPins pins;
board::Board<AvrPins> logic(pins);
uint8_t answer[board::kMaxAnswerLine];

} // namespace

int main() {
    // A watchdog reset leaves the watchdog running: stop it before the set-up takes its time.
    MCUSR = 0;
    wdt_disable();
    AvrPins::begin();
    uptime::begin();
    transport::begin();
    set_sleep_mode(SLEEP_MODE_IDLE);
    // The loop comes round at least every clock tick; a loop that does not is a wedged board.
    wdt_enable(WDTO_2S);
    sei();
    for (;;) {
        wdt_reset();
        if (transport::poll()) {
            logic.restart();
        }
        uint8_t byte;
        while (transport::read(byte)) {
            const uint8_t n = logic.receive(byte, uptime::now(), answer);
            if (n > 0) {
                transport::write(answer, n);
            }
        }
        logic.tick(uptime::now());
        // Sleep only when no byte arrived since the ring was emptied; sei takes effect after the
        // next instruction, so a byte arriving now still wakes the sleep.
        cli();
        if (transport::idle()) {
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
        }
        sei();
    }
}
