// The one loop that owns boardmon: starts it with the board's answers on its standard input,
// reads both of its pipes as the bytes come (so neither ever fills), reaps it, pauses, starts it
// again; turns what it reads into events for every destination; ends it on SIGTERM or SIGINT.
#pragma once

#include "board_tracker.hpp"
#include "config.hpp"
#include "destination.hpp"
#include "line_splitter.hpp"
#include "trace_file.hpp"
#include "trace_reader.hpp"

#include <memory>
#include <string>
#include <vector>

namespace bw {

// boardwatch --once's exit status for each way a run can end.
int onceStatus(RunOutcome outcome);

class Supervisor {
public:
    // `signalFd`: a signalfd for SIGTERM and SIGINT, which the caller has blocked.
    Supervisor(std::string board, const Settings& settings, Answers answers, Log& log,
               std::vector<std::unique_ptr<Destination>>& destinations, TraceFile* trace,
               int signalFd);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Runs until SIGTERM or SIGINT (0), or with `once` until the first run ends (its status).
    int run(bool once);

private:
    struct Run;
    bool startRun(const Now& now);
    void readOutput(Run& run, int which);
    void endRun(const RunEnd& end);
    void deliver(const std::vector<Event>& events);
    void observe(const std::vector<Observation>& obs);
    void statusChanged(bool toldByEvent);

    std::string board_;
    const Settings& settings_;
    Answers answers_;
    Log& log_;
    std::vector<std::unique_ptr<Destination>>& destinations_;
    TraceFile* trace_;
    int signalFd_;
    BoardTracker tracker_;
    std::unique_ptr<Run> run_;
    std::string status_;
    bool ready_ = false;
};

} // namespace bw
