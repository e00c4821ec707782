// simavr reports pin and peripheral events through plain C callbacks with a cookie. IrqHook is
// the one trampoline that forwards such a callback to a C++ callable, and unhooks it when it goes.
#pragma once

#include <simavr/sim_irq.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace boardemu {

class IrqHook {
public:
    IrqHook(avr_irq_t* irq, std::function<void(std::uint32_t)> fn) : irq_(irq), fn_(std::move(fn)) {
        avr_irq_register_notify(irq_, &IrqHook::forward, this);
    }
    ~IrqHook() { avr_irq_unregister_notify(irq_, &IrqHook::forward, this); }
    // simavr holds this object's address.
    IrqHook(const IrqHook&) = delete;
    IrqHook& operator=(const IrqHook&) = delete;

private:
    static void forward(avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<IrqHook*>(param)->fn_(value);
    }

    avr_irq_t* irq_;
    std::function<void(std::uint32_t)> fn_;
};

} // namespace boardemu
