// One board's connection to the broker, kept by a thread of its own: it connects, announces the
// board, publishes what is queued and reconnects with a growing pause when the broker goes away.
// The caller only ever takes a mutex for as long as it takes to queue an item.
#pragma once

#include "destination.hpp"
#include "mosquitto_api.hpp"
#include "mqtt_queue.hpp"
#include "mqtt_topics.hpp"
#include "settings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bw {

class MqttLink {
public:
    using Clock = std::chrono::steady_clock;

    // `test`: a --test-notify run beside a running service. It connects under its own client id
    // (the same id would throw the service's session off the broker) and publishes nothing but
    // the test event: no availability, no Last Will, no discovery.
    MqttLink(const MosquittoApi& lib, MqttSettings settings, std::string board,
             std::string password, Log& log, bool test);
    ~MqttLink();
    // The thread keeps `self` alive: if finish() has to give up on it (stuck resolving a name,
    // say), it ends on its own later without touching freed memory.
    static void start(const std::shared_ptr<MqttLink>& self);
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    void deliver(const Event& event, const BoardState& state);
    void stateChanged(const BoardState& state);
    // True once the broker acknowledged the event; false at the deadline, with `why` saying what
    // stood in the way.
    bool test(const Event& event, Clock::time_point deadline, std::string& why);
    // Delivers what is queued, says `offline` and disconnects, or gives up at the deadline.
    // Returns true when the thread has ended.
    bool finish(Clock::time_point deadline);

    std::string broker() const; // HOST:PORT, for messages

private:
    enum class Connack { Waiting, Accepted, Refused };

    void run();
    bool connect();
    void serve();
    bool step(); // one pass of the connection's loop; false once it is over
    void announce();
    bool publishQueued();
    bool publish(const MqttMessage& message, int* mid = nullptr);
    // Says what stood in the way: a library result and the errno that went with it.
    void trouble(int rc, int err);
    void pauseFor(Clock::duration pause);
    bool finishing();
    void wake();
    void say(int priority, const std::string& text);
    void warn(const std::string& kind, const std::string& text);

    static void onConnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    const MosquittoApi lib_;
    const MqttSettings settings_;
    const std::string board_;
    const std::string password_;
    Log& log_;
    const bool testMode_;
    const MqttTopics topics_;

    // Shared with the callers, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    MqttQueue queue_;
    BoardState latest_;
    bool finishing_ = false;
    Clock::time_point deadline_;
    bool done_ = false;
    bool testAcked_ = false;
    std::string problem_; // the last warning, for --test-notify's report

    // The thread's own.
    int wakeFd_ = -1;
    mosquitto* mosq_ = nullptr;
    Connack connack_ = Connack::Waiting;
    int refusal_ = 0;
    std::string libraryError_; // the library's last error line (OpenSSL's reason, for one)
    bool connected_ = false;
    bool offlineSent_ = false;
    int offlineMid_ = -1;
    bool offlineAcked_ = false;
    std::deque<std::pair<int, MqttItem>> inflight_; // sent, not yet acknowledged, in order
    std::map<std::string, std::string> published_;  // retained topic -> payload, this connection
    std::map<std::string, Clock::time_point> said_; // warning kind -> when it was last said
    bool warned_ = false;                           // a warning since the last good connection

    std::thread thread_;
};

} // namespace bw
