// The UART link: 38400 baud, 8N1, received bytes collected by the receive interrupt into a small
// ring, sent bytes written by polling (an answer line is at most 22 bytes, under 6 ms).
#include "transport.hpp"

#include <avr/interrupt.h>
#include <avr/io.h>

namespace {

// Received bytes not yet taken; a byte that finds the ring full is lost, as on an overrun, and
// the line it belonged to fails its checksum.
const uint8_t kRingSize = 16; // a power of two
volatile uint8_t ring[kRingSize];
volatile uint8_t head; // written by the interrupt
volatile uint8_t tail; // written by read()

// 38400 baud divides 16 MHz to within 0.2 % (25: 38461.5 baud), where 115200 is 2.1 % off, too
// much for the adapters that do not share the board's error. Normal speed, not U2X: it samples
// each bit 16 times instead of 8, and the datasheet lets its receiver take 2.0 % of error with 8
// data bits against 1.5 % with U2X.
const uint32_t kBaud = 38400;
const uint16_t kUbrr = static_cast<uint16_t>((F_CPU + 8UL * kBaud) / (16UL * kBaud) - 1);
// The rate the divider gives, and its error in tenths of a percent: a clock that this rate does
// not divide well stops the build instead of making a board that garbles its answers.
const uint32_t kActualBaud = F_CPU / (16UL * (kUbrr + 1UL));
static_assert((kActualBaud > kBaud ? kActualBaud - kBaud : kBaud - kActualBaud) * 1000UL <
                  5UL * kBaud,
              "the UART's baud rate is more than 0.5 % off at this F_CPU");

} // namespace

ISR(USART_RX_vect) {
    const uint8_t byte = UDR0;
    const uint8_t next = static_cast<uint8_t>((head + 1) & (kRingSize - 1));
    if (next != tail) {
        ring[head] = byte;
        head = next;
    }
}

namespace transport {

void begin() {
    // Normal speed and the frame format go before the baud register: the divider's write is what
    // makes the new rate take effect (and simulators compute the byte time there).
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UBRR0H = static_cast<uint8_t>(kUbrr >> 8);
    UBRR0L = static_cast<uint8_t>(kUbrr);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool read(uint8_t& byte) {
    const uint8_t t = tail;
    if (t == head) {
        return false;
    }
    byte = ring[t];
    tail = static_cast<uint8_t>((t + 1) & (kRingSize - 1));
    return true;
}

void write(const uint8_t* bytes, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i) {
        while ((UCSR0A & _BV(UDRE0)) == 0) {
        }
        UDR0 = bytes[i];
    }
}

bool poll() {
    return false;
}

bool idle() {
    return head == tail;
}

} // namespace transport
