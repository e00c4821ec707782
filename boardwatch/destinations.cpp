/*
 * Builds the destinations that the settings ask for, and implements the event-lines destination,
 * which always comes first and writes through the shared Log.
 */
#include "destinations.hpp"

#include "mqtt.hpp"
#include "notify.hpp"
#include "stdout_log.hpp"

namespace bw {

std::string EventLines::text(const Event& event) {
    return event.board + ": " + std::string(eventName(event.kind)) + ": " + event.message;
}

void EventLines::deliver(const Event& event, const BoardState& /*state*/) {
    log_.line(eventPriority(event.kind), text(event));
}

std::string EventLines::test(const Event& event, std::chrono::steady_clock::time_point deadline) {
    deliver(event, BoardState{});
    // Only a StdoutLog is flushed against the deadline; with any other Log the line counts as
    // printed without waiting.
    if (auto* out = dynamic_cast<StdoutLog*>(&log_); out != nullptr && !out->flush(deadline)) {
        return std::string(kTestFailed) + "standard output did not take the line in time";
    }
    return "printed on standard output";
}

std::vector<std::unique_ptr<Destination>> makeDestinations(const Settings& settings,
                                                           const std::string& board, Log& log) {
    std::vector<std::unique_ptr<Destination>> out;
    out.push_back(std::make_unique<EventLines>(log));
    if (!settings.notifyCommand.empty()) {
        out.push_back(std::make_unique<NotifyCommand>(
            settings.notifyCommand, settings.notifyTimeout, settings.queue, board, log));
    }
    // MQTT is added only when mqttSettings returns settings; a null pointer is passed when no
    // [mqtt] section was read.
    if (auto mqtt = mqttSettings(settings.mqtt ? &*settings.mqtt : nullptr, board)) {
        out.push_back(makeMqttDestination(*mqtt, board, log));
    }
    return out;
}

} // namespace bw
