// The firmware's own board logic on the board's end of a FakePort, in a thread of its own: it
// answers whatever arrives as the board would, until the object goes.
#pragma once

#include "port_fixture.hpp"

#include <atomic>
#include <thread>

namespace bridgetest {

class BoardOnPort {
public:
    // The switch reads on for the first `switchOnQueries` queries, then off; no motion.
    BoardOnPort(FakePort& port, int switchOnQueries);
    ~BoardOnPort();
    BoardOnPort(const BoardOnPort&) = delete;
    BoardOnPort& operator=(const BoardOnPort&) = delete;

private:
    void serve(FakePort& port, int switchOnQueries);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace bridgetest
