// What bench_boardwatch's two runs share: the options, and boardwatch processes started with
// a settings directory of their own, their standard output read line by line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bwbench {

struct Options {
    std::string boardwatch = "./boardwatch";
    std::string boardmon = "./boardmon";
    std::string boardsim = "./boardsim";
    std::string probe = "./bench_boardwatch_probe";
    int boards = 20;
    int seconds = 20;
    int scale = 0;
    bool notify = true;
};

// The wall clock in nanoseconds: the notify probe, another process, reads the same clock.
std::int64_t wallNs();
std::string absolute(const std::string& p);

// One boardwatch with its settings directory and its standard output on a pipe.
struct Watched {
    std::string name;
    std::string dir;
    pid_t pid = -1;
    int out = -1;
    std::string partial;
    std::vector<std::int64_t> motionLines; // when each "motion" line was read
    std::int64_t armedAt = 0;
    std::int64_t disarmedAt = 0;
    int events = 0;
};

// Starts a program with its standard output on a pipe, whose reading end goes to `out`.
pid_t spawnWithStdout(std::vector<std::string> args, int& out);

// Starts boardwatch for board w.name on 127.0.0.1:port, its notify command the probe writing
// to probeLog (unless o.notify is off).
void startWatch(Watched& w, const Options& o, int port, const std::string& probeLog);
// Reads what boardwatch printed; notes the times of the lines that matter.
void readWatch(Watched& w);
// SIGTERM to each, reads them to the end, reaps them, removes their directories.
void stopWatches(std::vector<Watched>& ws);
// The k-th notify of `event` for each board, from the probe's log.
std::map<std::string, std::vector<std::int64_t>> probeTimes(const std::string& path,
                                                            const std::string& event);

// --scale: N boardsim, N boardwatch, N boardmon.
int scaleRun(const Options& o);

} // namespace bwbench
