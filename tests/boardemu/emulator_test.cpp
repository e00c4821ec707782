// The Emulator's hooks on the real firmware image: when they run, and that either the hook or the
// emulator may go first (the sanitized build sees any touch of freed memory).
#include "emulator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace boardemu {
namespace {

void runUntil(Emulator& emu, std::uint64_t cycle) {
    while (emu.cycle() < cycle) {
        ASSERT_TRUE(emu.runSlice()) << emu.stopReason();
    }
}

TEST(EmulatorHooks, ATimerRunsOnceAtItsCycleAndASecondSettingReplacesTheFirst) {
    Emulator emu(BOARD_ELF);
    std::uint64_t firedAt = 0;
    int fired = 0;
    const Emulator::Hook timer = emu.timer([&] {
        ++fired;
        firedAt = emu.cycle();
    });
    const std::uint64_t start = emu.cycle();
    timer.after(50'000);
    timer.after(20'000);
    runUntil(emu, start + 100'000);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(firedAt, start + 20'000);
    EXPECT_LT(firedAt, start + 50'000);
}

TEST(EmulatorHooks, AHookLetGoIsNeverCalled) {
    Emulator emu(BOARD_ELF);
    int kept = 0;
    int dropped = 0;
    const Emulator::Hook keep = emu.timer([&] { ++kept; });
    Emulator::Hook drop = emu.timer([&] { ++dropped; });
    keep.after(1'000);
    drop.after(1'000);
    drop = Emulator::Hook();
    runUntil(emu, emu.cycle() + 200'000);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(EmulatorHooks, AHookMayOutliveItsEmulator) {
    auto emu = std::make_unique<Emulator>(BOARD_ELF);
    int fired = 0;
    const Emulator::Hook timer = emu->timer([&] { ++fired; });
    timer.after(1'000);
    emu.reset();
    // simavr is gone: setting the timer again does nothing, and letting it go touches nothing.
    timer.after(1'000);
    EXPECT_TRUE(timer.armed());
    EXPECT_EQ(fired, 0);
}

} // namespace
} // namespace boardemu
