// The notify command: run for each event, one at a time and in order, on a thread of its own,
// killed after its time-out; events wait in a bounded queue whose overflow is counted and said.
#pragma once

#include "child.hpp"
#include "destination.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bw {

class NotifyCommand : public Destination {
public:
    NotifyCommand(std::vector<std::string> command, std::chrono::milliseconds timeout,
                  std::size_t queue, std::string board, Log& log);
    ~NotifyCommand() override;
    NotifyCommand(const NotifyCommand&) = delete;
    NotifyCommand& operator=(const NotifyCommand&) = delete;

    std::string_view name() const override { return "notify command"; }
    void deliver(const Event& event, const BoardState& state) override;
    void finish(std::chrono::steady_clock::time_point deadline) override;
    std::string test(const Event& event, std::chrono::steady_clock::time_point deadline) override;

private:
    // Runs the command for one event, ending it at `timeoutAt` or when boardwatch stops;
    // returns "" when it succeeded, else what went wrong.
    std::string runOne(const Event& event, std::chrono::steady_clock::time_point timeoutAt);
    std::chrono::steady_clock::time_point stopDeadline();
    void work();

    std::vector<std::string> command_;
    std::chrono::milliseconds timeout_;
    std::size_t capacity_;
    std::string board_;
    Log& log_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    std::size_t dropped_ = 0;
    bool stop_ = false;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::thread thread_;
};

} // namespace bw
