// The link wraps the system layer's standard-output write (-Wl,--wrap, bench/CMakeLists.txt), so
// the monitor's own console code runs unchanged and only the write itself can be left out.
#include "trace_switch.hpp"

#include <cstddef>

namespace {

bool discarding = false;

} // namespace

// sys::writeStdout(const char*, std::size_t) under its linker name, std::size_t being unsigned
// long on the 64-bit Linux the benchmarks run on. A wrong name fails the link, never silently.
extern "C" const char* __real__ZN3sys11writeStdoutEPKcm(const char* data, std::size_t len);

extern "C" const char* __wrap__ZN3sys11writeStdoutEPKcm(const char* data, std::size_t len) {
    return discarding ? nullptr : __real__ZN3sys11writeStdoutEPKcm(data, len);
}

namespace bench {

void discardTrace(bool on) {
    discarding = on;
}

} // namespace bench
