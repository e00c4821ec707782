// The wall clock as a date-time, and sleeping.
#include "platform.hpp"
#include "sys_console.hpp"

namespace plat {

double nowDateTime() {
    return dateTimeFromUnixMs(sys::localTimeMs());
}

void sleepMs(std::uint32_t ms) {
    sys::sleepMs(ms);
}

} // namespace plat
