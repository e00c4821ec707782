// The ATmega328P running the board's firmware image in simavr, with the board's pins (switch,
// motion sensor, LED) and its clock kept to the wall clock. Nothing else in boardemu touches
// simavr: the bridges reach the UART, the SPI bus, the pins and the cycle timers through this
// class, whose header names nothing of simavr's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;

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
    struct Record;

    // A callback from simavr into this program (a pin, a peripheral's byte, a timer), live for
    // as long as its handle. The one rule for all of them: simavr only ever holds pointers to
    // records that the Emulator frees after simavr itself is gone, and a handle that goes first
    // disarms its record, so that a late call does nothing. Either may go first.
    class Hook {
    public:
        Hook() = default;
        explicit Hook(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        Hook(Hook&&) noexcept = default;
        Hook& operator=(Hook&& other) noexcept;
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;
        ~Hook() { disarm(); }

        bool armed() const { return record_ != nullptr; }
        // For a timer: calls it `cycles` cycles from now (at least one), in place of any call
        // still due.
        void after(std::uint64_t cycles) const;

    private:
        void disarm();

        std::shared_ptr<Record> record_;
    };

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
    // When paced: waits while the emulation is ahead of the wall clock. True when the wait
    // ended early because the host has something for the board.
    bool keepPace();
    std::string stopReason() const;

    // --- what the bridges hook into ---
    // Called with the pin's level each time the processor changes it.
    Hook onPin(Pin pin, std::function<void(bool high)> fn);
    // A timer in simulated time, idle until Hook::after() sets it.
    Hook timer(std::function<void()> fn);

    // UART0: a byte the firmware sent; its receiver ready for the next byte (the firmware has read
    // the last one); a byte arriving at the receiver; whether the receiver holds none; one byte's
    // time on the line in cycles (start, data, parity and stop bits at the rate in UBRR0 and
    // U2X0). simavr's own habits are off: it neither prints the lines nor sleeps the host thread
    // while the firmware polls the status register, and a byte takes the line's time.
    Hook onUartSent(std::function<void(std::uint8_t)> fn);
    Hook onUartReady(std::function<void()> fn);
    void uartReceive(std::uint8_t byte);
    bool uartReceiverEmpty() const;
    std::uint64_t uartByteCycles() const;

    // SPI: a byte the firmware shifted out; the byte shifted in during the same exchange, which
    // the firmware reads once the exchange is over; the SPI clock's time for a byte in cycles.
    Hook onSpiSent(std::function<void(std::uint8_t)> fn);
    void spiReceive(std::uint8_t byte);
    std::uint64_t spiByteCycles() const;
    // From now on each SPI byte takes the time the firmware's clock divider gives it.
    void spiAtClockRate();

private:
    struct Peripherals;

    Hook keep(std::shared_ptr<Record> record);
    Hook onIrq(avr_irq_t* irq, std::function<void(std::uint32_t)> fn);
    // A write to an I/O register, after simavr's own handling of it.
    Hook onWrite(std::uint16_t address, std::function<void(std::uint8_t)> fn);
    void quietUart();
    void slept(std::uint64_t howLong);
    std::uint64_t cycleAt(SteadyClock::time_point t) const;
    void applyPins();
    void relaxLevelTriggers();
    static void sleepThunk(avr_t* avr, std::uint64_t howLong);

    avr_t* avr_ = nullptr;
    std::unique_ptr<Peripherals> io_;
    // Every record simavr may call; freed after simavr.
    std::vector<std::shared_ptr<Record>> records_;
    Hook led_;
    Hook uartRate_;
    Hook spiRate_;
    bool spiTimerMissed_ = false;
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
