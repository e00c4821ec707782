// The Ethernet link: a W5100 (the common Ethernet shield) on the hardware SPI bus, socket 0 as a
// TCP server (w5100.hpp). The shield's interrupt line is not wired, so the chip is polled: this
// build's clock ticks every millisecond and wakes the processor each time.
//   D10 (PB2) the W5100's chip select; as an output it also keeps the SPI in master mode
//   D11 / D12 / D13 (PB3 / PB4 / PB5) MOSI / MISO / SCK
//   D4 (PD4) the shield's SD card select, held high so the card stays off the bus
// The addresses come from the build (BOARD_MAC_BYTES, BOARD_IP_BYTES, BOARD_GATEWAY_BYTES,
// BOARD_SUBNET_BYTES, BOARD_PORT; see cmake/board-address.cmake).
#include "w5100.hpp"
#include "avr/uptime.hpp"
#include "transport.hpp"

#include <avr/io.h>
#include <util/delay.h>

namespace {

const uint8_t kWriteOpcode = 0xF0;
const uint8_t kReadOpcode = 0x0F;

// Shifts one byte out and the chip's byte in. A transfer takes 16 clock cycles on the chip; the
// bound only keeps a broken bus from stopping the loop.
uint8_t transfer(uint8_t out) {
    SPDR = out;
    for (uint16_t i = 0; i < 1000 && (SPSR & _BV(SPIF)) == 0; ++i) {
    }
    return SPDR;
}

// One access is one frame with the chip selected: opcode, address high and low, data.
struct SpiBus {
    static uint8_t frame(uint8_t opcode, uint16_t address, uint8_t data) {
        PORTB &= static_cast<uint8_t>(~_BV(PB2));
        transfer(opcode);
        transfer(static_cast<uint8_t>(address >> 8));
        transfer(static_cast<uint8_t>(address));
        const uint8_t in = transfer(data);
        PORTB |= _BV(PB2);
        return in;
    }
    uint8_t read(uint16_t address) { return frame(kReadOpcode, address, 0); }
    void write(uint16_t address, uint8_t value) { frame(kWriteOpcode, address, value); }
    void pause() { _delay_us(100); }
};

const w5100::Settings settings = {
    {BOARD_MAC_BYTES}, {BOARD_IP_BYTES}, {BOARD_GATEWAY_BYTES}, {BOARD_SUBNET_BYTES}, BOARD_PORT};
SpiBus bus;
w5100::Server<SpiBus> server(bus, settings);

// The LED's safety turns the LED off first; the connection is given up later.
static_assert(w5100::kIdleCloseMs > board::kLedSafetyMs, "idle close before the LED's safety");

} // namespace

namespace transport {

void begin() {
    // Both chip selects high (deselected) before they become outputs.
    PORTB |= _BV(PB2);
    DDRB |= _BV(PB2) | _BV(PB3) | _BV(PB5);
    DDRB &= static_cast<uint8_t>(~_BV(PB4));
    PORTD |= _BV(PD4);
    DDRD |= _BV(PD4);
    // Master, mode 0, most significant bit first, the fastest clock: F_CPU / 2.
    SPCR = _BV(SPE) | _BV(MSTR);
    SPSR = _BV(SPI2X);
    server.begin();
}

bool read(uint8_t& byte) {
    return server.read(byte);
}

void write(const uint8_t* bytes, uint8_t n) {
    server.write(bytes, n);
}

bool poll() {
    return server.poll(uptime::now());
}

bool idle() {
    return server.idle();
}

} // namespace transport
