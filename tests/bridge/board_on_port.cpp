/*
 * Runs the firmware's Board logic in a thread of its own against the board's end of a FakePort.
 * Each byte read is passed to receive with a millisecond clock, any answer is written back, and
 * tick runs between reads, until the destructor sets stop_ and joins.
 */
#include "board_on_port.hpp"

#include "board.hpp"

#include <chrono>
#include <stdexcept>

namespace bridgetest {

namespace {

struct ScriptedPins {
    int switchOnQueries;
    int switchQueries = 0;
    bool led = false;
    // With switchOnQueries 1, the first query reads true and every later one false.
    bool switchOn() { return ++switchQueries <= switchOnQueries; }
    bool motion() const { return false; }
    void setLed(bool on) { led = on; }
};

board::Millis nowMs() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<board::Millis>(ms.count());
}

} // namespace

BoardOnPort::BoardOnPort(FakePort& port, int switchOnQueries)
    : thread_([this, &port, switchOnQueries] { serve(port, switchOnQueries); }) {}

BoardOnPort::~BoardOnPort() {
    stop_ = true;
    thread_.join();
}

void BoardOnPort::serve(FakePort& port, int switchOnQueries) {
    ScriptedPins pins{switchOnQueries};
    board::Board<ScriptedPins> logic(pins);
    uint8_t answer[board::kMaxAnswerLine];
    // A failure here must not end the test program: the monitor's run shows what went wrong.
    try {
        // readSome waits at most 50 ms, so the destructor's join waits for about one read and its
        // handling before stop_ is seen.
        while (!stop_) {
            for (const char byte : port.readSome(std::chrono::milliseconds(50))) {
                const uint8_t n = logic.receive(static_cast<uint8_t>(byte), nowMs(), answer);
                if (n > 0) {
                    port.write(std::string(reinterpret_cast<const char*>(answer), n));
                }
            }
            logic.tick(nowMs());
        }
    } catch (const std::exception&) {
    }
}

} // namespace bridgetest
