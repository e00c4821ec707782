// A real mosquitto broker for one test, on free ports of 127.0.0.1, with a configuration the
// test writes; a subscriber that records everything; a log that records boardwatch's lines.
#pragma once

#include "destination.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_test {

using namespace std::chrono_literals;

// A private directory, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv);

struct BrokerOptions {
    // Users "boardwatch" (password "right horse") and "watcher" ("watch"); no anonymous access.
    bool passwords = false;
    // A second listener with TLS, its certificate signed by a CA made for the test (ca.pem in
    // the test's directory), valid for 127.0.0.1.
    bool tls = false;
};

class Broker {
public:
    Broker(const TempDir& dir, BrokerOptions options = {});
    ~Broker();
    void start(); // on the same ports after a stop()
    void stop();  // by its process id
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    std::string caFile() const { return dir_.path() + "/ca.pem"; }

private:
    void writeConfig();
    bool launch();

    const TempDir& dir_;
    BrokerOptions options_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
    std::string config_;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
    std::chrono::steady_clock::time_point at;
};

// Subscribed to everything (QoS 1) before its constructor returns.
class Subscriber {
public:
    explicit Subscriber(int port, const std::string& user = "", const std::string& password = "");
    ~Subscriber();
    std::vector<Message> messages();
    std::vector<Message> on(const std::string& topic); // in arrival order
    // Waits (at most `limit`) until `done` holds for what has arrived.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds limit = 10s);
    bool waitForPayload(const std::string& topic, const std::string& payload,
                        std::chrono::milliseconds limit = 10s);

private:
    static void onMessage(mosquitto*, void*, const mosquitto_message*);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);

    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
    bool subscribed_ = false;
};

// What a hub that connects now is told: the retained messages, topic -> payload.
std::map<std::string, std::string> retained(int port);

class RecordingLog : public bw::Log {
public:
    void line(int priority, std::string_view text) override;
    std::vector<std::pair<int, std::string>> lines();
    // Lines holding `part`.
    std::size_t count(const std::string& part);
    bool waitFor(const std::string& part, std::chrono::milliseconds limit = 10s);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, std::string>> lines_;
};

} // namespace mqtt_test
