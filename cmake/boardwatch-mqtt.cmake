# boardwatch's MQTT destination: libmosquitto for the broker, nlohmann-json for the payloads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

add_library(boardwatch_mqtt STATIC
  boardwatch/mqtt.cpp
  boardwatch/mqtt_link.cpp
  boardwatch/mqtt_queue.cpp
  boardwatch/mqtt_settings.cpp
  boardwatch/mqtt_topics.cpp)
target_include_directories(boardwatch_mqtt PUBLIC boardwatch)
target_link_libraries(boardwatch_mqtt PUBLIC PkgConfig::MOSQUITTO nlohmann_json::nlohmann_json
                      Threads::Threads)
target_compile_definitions(boardwatch_mqtt PRIVATE BOARDWATCH_VERSION="${PROJECT_VERSION}")
