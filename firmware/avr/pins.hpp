// The board's pins: the switch on D2 (PD2) to ground with the internal pull-up (closed = on), the
// motion sensor on D3 (PD3), active high, and the LED on D13 (PB5) unless the build moves it.
#pragma once

#include <avr/io.h>

#ifndef BOARD_LED_BIT
#define BOARD_LED_BIT PB5
#endif

struct AvrPins {
    static void begin() {
        DDRD &= static_cast<uint8_t>(~(_BV(PD2) | _BV(PD3)));
        PORTD = static_cast<uint8_t>((PORTD | _BV(PD2)) & ~_BV(PD3));
        PORTB &= static_cast<uint8_t>(~_BV(BOARD_LED_BIT));
        DDRB |= _BV(BOARD_LED_BIT);
    }
    bool switchOn() const { return (PIND & _BV(PD2)) == 0; }
    bool motion() const { return (PIND & _BV(PD3)) != 0; }
    void setLed(bool on) const {
        if (on) {
            PORTB |= _BV(BOARD_LED_BIT);
        } else {
            PORTB &= static_cast<uint8_t>(~_BV(BOARD_LED_BIT));
        }
    }
};
