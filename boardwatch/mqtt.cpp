/*
 * Builds the MQTT destination and defers all network work to an MqttLink. makeMqttDestination
 * reads the password file, checks that the CA file opens and loads libmosquitto, so a bad setting
 * or a missing library stops the start with a ConfigError. The destination holds no connection
 * until the first deliver, stateChanged or test. Then running() makes one MqttLink, starts its
 * thread and hands it every later call. finish marks the destination finished under the same
 * mutex, so no link can be made after it.
 */
#include "mqtt.hpp"

#include "mqtt_link.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace bw {
namespace {

using namespace std::chrono_literals;

// The first line of the file, without its line end: what `mosquitto_passwd` and systemd's
// credentials hold, and what an editor leaves after typing one line.
std::string readPassword(const std::string& path) {
    // key names the setting in every error this function raises, so the operator sees which entry
    // points at the file.
    const std::string key = "[mqtt] password_file";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError(path, 0, key, std::string("cannot read it: ") + std::strerror(errno));
    }
    std::string password;
    // Only the first line is read. A file saved with CR LF ends "secret\r\n", and getline stops at
    // the LF, so the CR is cut next to leave "secret".
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    // An empty first line is refused even when later lines hold text, as nothing after it is ever
    // read.
    if (password.empty()) {
        throw ConfigError(path, 0, key, "the password file's first line is empty");
    }
    return password;
}

class MqttDestination final : public Destination {
public:
    MqttDestination(const MosquittoApi& lib, const MqttSettings& settings, std::string board,
                    std::string password, Log& log)
        : lib_(lib), settings_(settings), board_(std::move(board)), password_(std::move(password)),
          log_(log) {}

    // When finish was never called, the link still gets two seconds to publish what it holds
    // before this object goes away.
    ~MqttDestination() override {
        if (link_) {
            link_->finish(std::chrono::steady_clock::now() + 2s);
        }
    }

    std::string_view name() const override { return "mqtt"; }

    void deliver(const Event& event, const BoardState& state) override {
        // After finish, running() returns null, and the event or state is dropped without a word.
        if (auto link = running(false)) {
            link->deliver(event, state);
        }
    }

    void stateChanged(const BoardState& state) override {
        if (auto link = running(false)) {
            link->stateChanged(state);
        }
    }

    // The link is moved out under the lock but finished outside it, so other callers get null at
    // once instead of waiting out the whole deadline.
    void finish(std::chrono::steady_clock::time_point deadline) override {
        std::shared_ptr<MqttLink> link;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            link = std::move(link_);
        }
        if (link) {
            link->finish(deadline);
        }
    }

    std::string test(const Event& event, std::chrono::steady_clock::time_point deadline) override {
        // The link is made in test mode only when the test is the first call; a link already
        // running for events serves the test as it is.
        std::shared_ptr<MqttLink> link = running(true);
        if (link == nullptr) {
            return "failed: already finished";
        }
        std::string why;
        if (!link->test(event, deadline, why)) {
            return "failed: " + why;
        }
        return "published to " + link->broker() + " and acknowledged";
    }

private:
    // The connection starts with the first thing to publish, so that a --test-notify run, which
    // starts with its test, can keep away from the running service's session.
    std::shared_ptr<MqttLink> running(bool test) {
        std::lock_guard lock(mutex_);
        if (!link_ && !finished_) {
            link_ = std::make_shared<MqttLink>(lib_, settings_, board_, password_, log_, test);
            MqttLink::start(link_);
        }
        return link_;
    }

    // The resolved library functions are kept by value, so the destination does not depend on the
    // MosquittoApi made in makeMqttDestination.
    const MosquittoApi lib_;
    const MqttSettings settings_;
    const std::string board_;
    const std::string password_;
    Log& log_;
    std::mutex mutex_;
    bool finished_ = false;
    std::shared_ptr<MqttLink> link_;
};

} // namespace

std::unique_ptr<Destination> makeMqttDestination(const MqttSettings& settings,
                                                 const std::string& board, Log& log,
                                                 const char* library) {
    std::string password;
    if (!settings.passwordFile.empty()) {
        password = readPassword(settings.passwordFile);
    }
    // Opening the CA file is the check; errno still holds the reason of the failed open when the
    // message is built.
    if (!settings.caFile.empty() && !std::ifstream(settings.caFile)) {
        throw ConfigError(settings.caFile, 0, "[mqtt] ca_file",
                          std::string("cannot read it: ") + std::strerror(errno));
    }
    // After the files: what the operator wrote is told even where the library is missing too.
    return std::make_unique<MqttDestination>(MosquittoApi(library), settings, board,
                                             std::move(password), log);
}

} // namespace bw
