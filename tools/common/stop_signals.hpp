// SIGTERM and SIGINT as a request to stop: the handler writes one byte to a pipe that the
// program's wait loop watches.
#pragma once

namespace boardtools {

// A non-blocking pipe whose read end a wait loop watches: a byte in it asks the program to stop.
class StopPipe {
public:
    // Throws RuntimeFailure when the pipe cannot be made.
    StopPipe();
    ~StopPipe();
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }
    // Safe from a signal handler or another thread.
    void request() const;
    // Whether a stop has been asked for (the request stays in the pipe).
    bool requested() const;

private:
    int fds_[2] = {-1, -1};
};

// From now on SIGTERM and SIGINT write one byte to stopFd (the write end of a non-blocking pipe).
void stopOnSignals(int stopFd);

} // namespace boardtools
