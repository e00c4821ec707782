// The ATmega328P running the board's firmware image in simavr, with the board's pins (switch,
// motion sensor, LED) and its clock kept to the wall clock.
#pragma once

#include "irq_hook.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct avr_t;

namespace boardemu {

using SteadyClock = std::chrono::steady_clock;

// Where a paced emulation waits for the wall clock to catch up: the host's event loop.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Blocks until `deadline` or until the host has something for the board (a byte, a command,
    // a connection); true when it returned early for that.
    virtual bool waitUntil(SteadyClock::time_point deadline) = 0;
};

// One of the processor's port pins: port letter and bit.
struct Pin {
    char port;
    int bit;
};

class Emulator {
public:
    static constexpr std::uint32_t kFrequency = 16'000'000;
    // The LED: D13 (PB5) on the UART board; D9 (PB1) with the Ethernet shield, whose SPI clock is
    // D13.
    static constexpr Pin kUartLed{'B', 5};
    static constexpr Pin kEthernetLed{'B', 1};

    // Loads an AVR ELF image. Throws boardtools::RuntimeFailure when the file cannot be read, is
    // not an AVR executable, or does not fit the ATmega328P's flash.
    explicit Emulator(const std::string& elfPath, Pin led = kUartLed);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    avr_t* avr() const { return avr_; }
    std::uint64_t cycle() const;
    // Simulated seconds since reset.
    double seconds() const;

    // The switch, closed, pulls D2 to ground; open, the pull-up holds it high. The motion sensor
    // drives D3 high while it sees motion.
    void setSwitch(bool on);
    void setMotion(bool on);

    // Called with the LED's new state each time the LED pin changes.
    std::function<void(bool on)> ledChanged;
    // Called each time the processor goes to sleep, before any wait.
    std::function<void()> sleeping;

    // Keeps the emulation to the wall clock, waiting through `waiter`; nullptr runs flat out.
    void pace(Waiter* waiter);
    bool paced() const { return waiter_ != nullptr; }
    // The wall-clock moment of a cycle, when paced.
    SteadyClock::time_point wallAt(std::uint64_t cycle) const;
    // The cycle that input arriving now belongs to: when paced, the wall clock's (rounded up) if
    // the emulation lags behind it, so that no answer can come sooner than the board could give
    // it; the processor's own otherwise.
    std::uint64_t arrivalCycle() const;

    // Resets the processor as its RESET pin does (the LED goes off), and keeps it from running
    // for `holdCycles` more cycles, the time a bootloader takes before it starts the firmware.
    void reset(std::uint64_t holdCycles);
    // The cycle before which the processor is held in its reset; 0 when it never was.
    std::uint64_t heldUntil() const { return heldUntil_; }

    // Runs about a millisecond of simulated time, or until the processor has gone to sleep once.
    // False once the firmware has stopped for good; stopReason() then says why.
    bool runSlice();
    // When paced: waits while the emulation is ahead of the wall clock.
    void keepPace();
    std::string stopReason() const;

private:
    struct Loaded;

    void slept(std::uint64_t howLong);
    std::uint64_t cycleAt(SteadyClock::time_point t) const;
    void applyPins();
    void relaxLevelTriggers();
    static void sleepThunk(avr_t* avr, std::uint64_t howLong);

    avr_t* avr_ = nullptr;
    std::unique_ptr<IrqHook> led_;
    bool ledOn_ = false;
    bool switchOn_ = false;
    bool motion_ = false;
    Waiter* waiter_ = nullptr;
    // The wall-clock moment of cycle 0; moved forward when the host falls far behind.
    SteadyClock::time_point origin_;
    bool sleptInSlice_ = false;
    std::uint64_t heldUntil_ = 0;
};

} // namespace boardemu
