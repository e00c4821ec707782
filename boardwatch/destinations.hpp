// Every destination that the settings ask for, made in one place.
#pragma once

#include "config.hpp"
#include "destination.hpp"

#include <memory>
#include <vector>

namespace bw {

// Events as lines on standard output: always there.
class EventLines : public Destination {
public:
    explicit EventLines(Log& log) : log_(log) {}
    std::string_view name() const override { return "event lines"; }
    void deliver(const Event& event, const BoardState& state) override;
    void finish(std::chrono::steady_clock::time_point /*deadline*/) override {}
    std::string test(const Event& event, std::chrono::steady_clock::time_point deadline) override;

    // "door: motion: the board reports motion".
    static std::string text(const Event& event);

private:
    Log& log_;
};

// The event lines first, then the notify command and MQTT when set. Throws ConfigError for a
// destination's bad settings.
std::vector<std::unique_ptr<Destination>> makeDestinations(const Settings& settings,
                                                           const std::string& board, Log& log);

} // namespace bw
