#include "emulator.hpp"

#include "common/errors.hpp"
#include "emulator_io.hpp"

#include <simavr/avr_extint.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_core_config.h>
#include <simavr/sim_elf.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace boardemu {

namespace {

using boardtools::RuntimeFailure;

constexpr const char* kMcu = "atmega328p";
constexpr std::uint32_t kFlashBytes = 32 * 1024;
constexpr std::uint32_t kRamBytes = 2048;
// Pins: the switch on PD2, the motion sensor on PD3; the LED is the caller's choice.
constexpr int kSwitchPin = 2;
constexpr int kMotionPin = 3;
// One slice of the run loop: a millisecond.
constexpr std::uint64_t kSliceCycles = Emulator::kFrequency / 1000;
// The host may fall this far behind before the lost time is written off.
constexpr auto kMaxLag = std::chrono::milliseconds(100);
// And run this far ahead before it waits.
constexpr auto kMaxLead = std::chrono::milliseconds(1);

// The simavr whose insides (its UART's and SPI's structures, the SPI's timer) this emulator was
// written against. Another may lay them out differently.
constexpr std::string_view kSimavrMadeFor = "1.6";
#ifdef CONFIG_SIMAVR_VERSION
constexpr std::string_view kSimavrBuiltWith = CONFIG_SIMAVR_VERSION;
#else
constexpr std::string_view kSimavrBuiltWith = "(unknown)";
#endif

void warnOfOtherSimavr() {
    static bool warned = false;
    if (kSimavrBuiltWith != kSimavrMadeFor && !warned) {
        warned = true;
        std::fprintf(stderr,
                     "boardemu: warning: built with simavr %.*s, made for simavr %.*s: the serial "
                     "line's and the SPI bus's timing may be off\n",
                     static_cast<int>(kSimavrBuiltWith.size()), kSimavrBuiltWith.data(),
                     static_cast<int>(kSimavrMadeFor.size()), kSimavrMadeFor.data());
    }
}

// The first of simavr's peripherals of a kind that `wanted` accepts.
template <typename T, typename Wanted> T* findIo(avr_t* avr, const char* kind, Wanted wanted) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::strcmp(io->kind, kind) == 0) {
            auto* found = reinterpret_cast<T*>(io); // the avr_io_t is its first member
            if (wanted(*found)) {
                return found;
            }
        }
    }
    return nullptr;
}

// simavr's sleep callback gets only the avr_t; this finds the emulator it belongs to.
std::map<avr_t*, Emulator*>& owners() {
    static std::map<avr_t*, Emulator*> map;
    return map;
}

// simavr's own messages: errors and warnings to standard error, the chatter (what it loaded)
// nowhere, since standard output belongs to the board.
void logToStderr(avr_t*, const int level, const char* format, va_list ap) {
    if (level > LOG_WARNING || level == LOG_OUTPUT) {
        return;
    }
    std::fputs("boardemu: simavr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

// Refuses anything that is not a 32-bit AVR ELF executable before simavr's loader, which trusts
// its input, sees it.
void checkImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw RuntimeFailure("cannot read " + path + ": " + std::strerror(errno));
    }
    bool avrElf = false;
    if (elf_version(EV_CURRENT) != EV_NONE) {
        if (Elf* e = elf_begin(fd, ELF_C_READ, nullptr); e != nullptr) {
            GElf_Ehdr h{};
            avrElf = elf_kind(e) == ELF_K_ELF && gelf_getclass(e) == ELFCLASS32 &&
                     gelf_getehdr(e, &h) != nullptr && h.e_machine == EM_AVR && h.e_type == ET_EXEC;
            elf_end(e);
        }
    }
    ::close(fd);
    if (!avrElf) {
        throw RuntimeFailure(path + " is not an AVR ELF executable");
    }
}

std::uint64_t nanosOf(std::uint64_t cycles) {
    const std::uint64_t f = Emulator::kFrequency;
    return cycles / f * 1'000'000'000ULL + cycles % f * 1'000'000'000ULL / f;
}

} // namespace

Emulator::Emulator(const std::string& elfPath, Pin led) : io_(std::make_unique<Peripherals>()) {
    warnOfOtherSimavr();
    avr_global_logger_set(logToStderr);
    checkImage(elfPath);
    elf_firmware_t image{};
    if (elf_read_firmware(elfPath.c_str(), &image) != 0) {
        throw RuntimeFailure("cannot load " + elfPath);
    }
    const bool fits = image.flashbase == 0 && image.flashsize <= kFlashBytes &&
                      image.datasize + image.bsssize <= kRamBytes;
    if (!fits || image.flashsize == 0) {
        std::free(image.flash);
        std::free(image.eeprom);
        throw RuntimeFailure(
            elfPath + (image.flashsize == 0 ? " holds no program" : " does not fit an ATmega328P"));
    }
    avr_ = avr_make_mcu_by_name(kMcu);
    if (avr_ == nullptr || avr_init(avr_) != 0) {
        std::free(image.flash);
        std::free(image.eeprom);
        throw RuntimeFailure("simavr cannot make an ATmega328P");
    }
    avr_->frequency = kFrequency;
    avr_load_firmware(avr_, &image);
    // The loader copied the program and the EEPROM contents.
    std::free(image.flash);
    std::free(image.eeprom);
    io_->uart = findIo<avr_uart_t>(avr_, "uart", [](const avr_uart_t& u) { return u.name == '0'; });
    io_->spi = findIo<avr_spi_t>(avr_, "spi", [](const avr_spi_t&) { return true; });
    if (io_->uart == nullptr || io_->spi == nullptr) {
        avr_terminate(avr_);
        std::free(avr_);
        throw RuntimeFailure("simavr's ATmega328P has no UART0 or no SPI");
    }

    owners()[avr_] = this;
    avr_->sleep = &Emulator::sleepThunk;
    relaxLevelTriggers();
    quietUart();
    // Registered after the UART's own write of UBRR0L, so it runs after it: simavr counts a
    // parity bit that 8N1 does not have (11 bit times a byte); the byte time is set to the line's.
    uartRate_ = onWrite(io_->uart->ubrrl.reg,
                        [this](std::uint8_t) { io_->uart->cycles_per_byte = uartByteCycles(); });
    led_ = onPin(led, [this](bool on) {
        if (on != ledOn_) {
            ledOn_ = on;
            if (ledChanged) {
                ledChanged(on);
            }
        }
    });
    applyPins();
    origin_ = SteadyClock::now();
}

Emulator::~Emulator() {
    owners().erase(avr_);
    avr_terminate(avr_);
    std::free(avr_);
    // What simavr held is gone with it: the hooks still out there need not unhook.
    for (const auto& r : records_) {
        r->avr = nullptr;
        r->irq = nullptr;
    }
}

std::uint64_t Emulator::cycle() const {
    return avr_->cycle;
}

double Emulator::seconds() const {
    return static_cast<double>(avr_->cycle) / kFrequency;
}

void Emulator::setSwitch(bool on) {
    switchOn_ = on;
    applyPins();
}

void Emulator::setMotion(bool on) {
    motion_ = on;
    applyPins();
}

// Without this simavr re-checks a low INT0/INT1 level on every cycle, even with the external
// interrupts off, and the emulation slows to a crawl while the switch is closed.
void Emulator::relaxLevelTriggers() {
    avr_extint_set_strict_lvl_trig(avr_, 0, 0);
    avr_extint_set_strict_lvl_trig(avr_, 1, 0);
}

// simavr's reset keeps the cycle count (the pacing goes on) and clears the processor, its
// peripherals and every cycle timer; the pins' outside levels are given again.
void Emulator::reset(std::uint64_t holdCycles) {
    avr_reset(avr_);
    relaxLevelTriggers();
    quietUart();
    applyPins();
    heldUntil_ = avr_->cycle + holdCycles;
    if (ledOn_) {
        ledOn_ = false;
        if (ledChanged) {
            ledChanged(false);
        }
    }
}

std::uint64_t Emulator::arrivalCycle() const {
    if (waiter_ == nullptr) {
        return avr_->cycle;
    }
    return std::max(avr_->cycle, cycleAt(SteadyClock::now()) + 1);
}

// The firmware's own write of the pull-up would win over a level merely raised on the pin, so the
// outside world's levels are also set as the port's external state.
void Emulator::applyPins() {
    const std::uint32_t switchLevel = switchOn_ ? 0 : 1;
    const std::uint32_t motionLevel = motion_ ? 1 : 0;
    avr_ioport_external_t outside{};
    outside.name = 'D';
    outside.mask = (1U << kSwitchPin) | (1U << kMotionPin);
    outside.value = (switchLevel << kSwitchPin) | (motionLevel << kMotionPin);
    avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL('D'), &outside);
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), kSwitchPin), switchLevel);
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('D'), kMotionPin), motionLevel);
}

void Emulator::pace(Waiter* waiter) {
    waiter_ = waiter;
    origin_ = SteadyClock::now() - std::chrono::nanoseconds(nanosOf(avr_->cycle));
}

bool Emulator::runSlice() {
    sleptInSlice_ = false;
    if (avr_->cycle < heldUntil_) {
        // Held in its reset: time passes and nothing runs.
        avr_->cycle += std::min(kSliceCycles, heldUntil_ - avr_->cycle);
        return true;
    }
    const std::uint64_t end = avr_->cycle + kSliceCycles;
    while (!sleptInSlice_ && avr_->cycle < end) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            return false;
        }
    }
    return true;
}

bool Emulator::keepPace() {
    if (waiter_ == nullptr) {
        return false;
    }
    const auto now = SteadyClock::now();
    const auto due = wallAt(avr_->cycle);
    if (due > now + kMaxLead) {
        return waiter_->waitUntil(due);
    }
    if (now - due > kMaxLag) {
        // A stall of the host (a stopped process, a swamped machine) is not made up for in a
        // burst of emulated time.
        origin_ += now - due;
    }
    return false;
}

std::string Emulator::stopReason() const {
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%04x", static_cast<unsigned>(avr_->pc));
    if (avr_->state == cpu_Done) {
        return std::string("the firmware went to sleep with interrupts off at ") + pc +
               " and can never wake";
    }
    return std::string("the firmware crashed at ") + pc;
}

void Emulator::sleepThunk(avr_t* avr, std::uint64_t howLong) {
    const auto it = owners().find(avr);
    if (it != owners().end()) {
        it->second->slept(howLong);
    }
}

// simavr moves the clock on by 1 + howLong when this returns. A paced emulation waits for the
// wall clock to get there; when the host has input sooner, the clock is set back so that the
// sleep ends now, and the board sees the input at the right moment instead of after its next
// timer tick. Timers are kept by absolute cycle, so none is skipped.
void Emulator::slept(std::uint64_t howLong) {
    sleptInSlice_ = true;
    if (sleeping) {
        sleeping();
    }
    if (waiter_ == nullptr) {
        return;
    }
    const std::uint64_t start = avr_->cycle;
    const std::uint64_t target = start + 1 + howLong;
    if (waiter_->waitUntil(wallAt(target))) {
        const std::uint64_t now = std::max(cycleAt(SteadyClock::now()), start + 1);
        if (now < target) {
            avr_->cycle = now - 1 - howLong; // unsigned: wraps and comes back on the addition
        }
    }
}

SteadyClock::time_point Emulator::wallAt(std::uint64_t cycle) const {
    return origin_ + std::chrono::nanoseconds(nanosOf(cycle));
}

std::uint64_t Emulator::cycleAt(SteadyClock::time_point t) const {
    if (t <= origin_) {
        return 0;
    }
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin_).count());
    const std::uint64_t f = kFrequency;
    return ns / 1'000'000'000ULL * f + ns % 1'000'000'000ULL * f / 1'000'000'000ULL;
}

} // namespace boardemu
