// The UART link: 115200 baud, 8N1, received bytes collected by the receive interrupt into a small
// ring, sent bytes written by polling (an answer line is at most 22 bytes, under 2 ms).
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

// With U2X the divider is F_CPU / (8 * baud) - 1: 16 for 117647 baud, 2.1 % off 115200.
const uint16_t kUbrr = (F_CPU + 4UL * 115200UL) / (8UL * 115200UL) - 1;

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
    // Double speed and the frame format go before the baud register: the divider's write is what
    // makes the new rate take effect (and simulators compute the byte time there).
    UCSR0A = _BV(U2X0);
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
