// What the Emulator holds of simavr: the records of its callbacks and the peripherals it reads.
// For the Emulator's own files only.
#pragma once

#include "emulator.hpp"

#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_irq.h>

#include <cstdint>
#include <functional>

namespace boardemu {

// One callback that simavr may make: to a pin's or a peripheral's IRQ (irq set), a timer
// (timer set), or a register write (neither). avr is null once simavr is gone, fn empty once the
// handle has let it go.
struct Emulator::Record {
    avr_t* avr = nullptr;
    avr_irq_t* irq = nullptr;
    std::function<void(std::uint32_t)> fn;
    bool timer = false;
};

struct Emulator::Peripherals {
    avr_uart_t* uart = nullptr;
    avr_spi_t* spi = nullptr;
};

} // namespace boardemu
