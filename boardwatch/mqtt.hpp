// The MQTT destination: the board's state and events on a broker, announced to Home Assistant.
#pragma once

#include "destination.hpp"
#include "mosquitto_api.hpp"
#include "settings.hpp"

#include <memory>
#include <string>

namespace bw {

// Reads the password file and checks that the CA file can be read (ConfigError otherwise:
// better refused at start than a board that silently never reaches the hub). Nothing connects
// until the first event, state or test arrives. The client library (`library`, from the package
// libmosquitto1) is loaded here, the first time: ConfigError when it cannot be.
std::unique_ptr<Destination> makeMqttDestination(const MqttSettings& settings,
                                                 const std::string& board, Log& log,
                                                 const char* library = kMosquittoLibrary);

} // namespace bw
