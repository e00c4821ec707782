// The floor of a monitor cycle's processor time: what the cycle's own system calls cost when
// nothing else is done, measured in the same run as the monitor so that both meet the same
// machine.
#pragma once

#include <string>

namespace bench {

// The lines of one cycle in a monitor's trace: from the first "@isSwitchOn" line up to the
// next one. Empty when the trace has no whole cycle.
std::string oneCycle(const std::string& trace);

// Processor time in microseconds (user + system) of `cycles` bare cycles against the board
// listening on 127.0.0.1:port: each line of `cycle` written to /dev/null with one write, as the
// monitor writes its trace, each request the cycle sent ("@tlk_i_xmitPacket: packet=...") sent
// with one send and its answer line received, and the monitor's one-second pause before every
// cycle after the first. No parsing, no waiting for readiness, no checks.
double bareCyclesUs(const std::string& cycle, const std::string& port, int cycles);

} // namespace bench
