// SIGTERM and SIGINT as a request to stop: the handler writes one byte to a pipe that the
// program's wait loop watches. Shared by boardsim and boardemu.
#pragma once

namespace boardsim {

// From now on SIGTERM and SIGINT write one byte to stopFd (the write end of a non-blocking pipe).
void stopOnSignals(int stopFd);

} // namespace boardsim
