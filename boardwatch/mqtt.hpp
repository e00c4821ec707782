// The MQTT destination: the board's state and events on a broker, announced to Home Assistant.
#pragma once

#include "destination.hpp"
#include "settings.hpp"

#include <memory>
#include <string>

namespace bw {

// Reads the password file and checks that the CA file can be read (ConfigError otherwise:
// better refused at start than a board that silently never reaches the hub). Nothing connects
// until the first event, state or test arrives.
std::unique_ptr<Destination> makeMqttDestination(const MqttSettings& settings,
                                                 const std::string& board, Log& log);

} // namespace bw
