/*
 * Keeps one connection to an MQTT broker on a thread of its own and publishes the board's events
 * and state through it. Other threads only push into queue_ under mutex_ and write to wakeFd_, an
 * eventfd, so the thread's poll returns at once. run loops over connect, serve and a doubling
 * pause. serve polls the client's socket, and the library's callbacks, run on this thread inside
 * loop_read and loop_write, set the fields that step acts on. Messages sent but not yet
 * acknowledged wait in inflight_ and go back to the queue's front when a connection ends. test and
 * finish block on changed_ until the thread reports an acknowledgement, a problem or its end.
 */
#include "mqtt_link.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace bw {
namespace {

using namespace std::chrono_literals;

// The retry pause doubles after each round and is capped at longestPause: 0.5, 1, 2, 4, 8, 16,
// then 30 s for good, since 32 s is clamped to 30.
constexpr auto firstPause = 500ms;
constexpr auto longestPause = 30s;
// serve gives up on a connection whose CONNACK has not come within this time.
constexpr auto connackWait = 10s;
// The same trouble is said again after this long, so that a broker that stays away for a day
// does not fill the journal, yet is not forgotten either.
constexpr auto sayAgainAfter = 5min;
// The keepalive in seconds given to mosquitto_connect.
constexpr int keepalive = 30;
// Sent but not yet acknowledged: enough to keep a loopback link busy, few enough that a lost
// connection puts back little.
constexpr std::size_t maxInflight = 64;

// The wait is clamped to 0..1000 ms. With 2.5 s left it gives 1000, so the caller checks its state
// again within a second. With the time already past it gives 0, never a negative value, which poll
// would take as waiting forever.
int millisUntil(std::chrono::steady_clock::time_point t) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

} // namespace

MqttLink::MqttLink(const MosquittoApi& lib, MqttSettings settings, std::string board,
                   std::string password, Log& log, bool test)
    : lib_(lib), settings_(std::move(settings)), board_(std::move(board)),
      password_(std::move(password)), log_(log), testMode_(test),
      topics_(settings_, board_, BOARDWATCH_VERSION), queue_(settings_.queue),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MqttLink::~MqttLink() {
    if (mosq_ != nullptr) {
        lib_.mosquitto_destroy(mosq_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

// mosquitto_lib_init runs once per process, however many links start. The thread holds its own
// shared_ptr, so the link outlives the destination's pointer and finish can detach it.
void MqttLink::start(const std::shared_ptr<MqttLink>& self) {
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [&self] { self->lib_.mosquitto_lib_init(); });
    self->thread_ = std::thread([self] { self->run(); });
}

std::string MqttLink::broker() const {
    return settings_.host + ":" + std::to_string(settings_.port);
}

// latest_ is kept so that test and announce can send the newest state without being given it.
void MqttLink::deliver(const Event& event, const BoardState& state) {
    {
        std::lock_guard lock(mutex_);
        queue_.push(event, state);
        latest_ = state;
    }
    wake();
}

void MqttLink::stateChanged(const BoardState& state) {
    {
        std::lock_guard lock(mutex_);
        queue_.pushState(state);
        latest_ = state;
    }
    wake();
}

// testAcked_ and problem_ are cleared before the test is queued, so an outcome from before cannot
// be taken for this test's answer. The item carries the flag true, and onPublish sets testAcked_
// when its acknowledgement arrives.
bool MqttLink::test(const Event& event, Clock::time_point deadline, std::string& why) {
    std::unique_lock lock(mutex_);
    testAcked_ = false;
    problem_.clear();
    queue_.push(event, latest_, true);
    lock.unlock();
    wake();
    lock.lock();
    // The operator waits for the answer: the first trouble is it, no need to sit out the
    // attempts that follow.
    changed_.wait_until(lock, deadline, [&] { return testAcked_ || done_ || !problem_.empty(); });
    if (testAcked_) {
        return true;
    }
    // An empty problem_ means nothing went wrong that warn reported, only time ran out.
    why =
        problem_.empty() ? "no acknowledgement from the broker " + broker() + " in time" : problem_;
    return false;
}

// Sets finishing_ and deadline_, then waits for done_ until one second past the deadline. A thread
// that ended is joined. One still stuck, for example in a blocking connect, is detached and keeps
// running on its own reference. The result tells which of the two happened.
bool MqttLink::finish(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    deadline_ = deadline;
    lock.unlock();
    wake();
    lock.lock();
    // A little past the deadline: the thread needs a moment to notice it and to say what it
    // could not deliver.
    bool ended = changed_.wait_until(lock, deadline + 1s, [&] { return done_; });
    lock.unlock();
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    return ended;
}

// Adds one to the eventfd's counter to end the thread's current poll. The descriptor is
// non-blocking, so a write that would block fails instead, and its result is ignored.
void MqttLink::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

bool MqttLink::finishing() {
    std::lock_guard lock(mutex_);
    return finishing_;
}

// Runs on the link's thread until finishing. Afterwards it counts the events still queued and
// reports them, except in test mode, where the test's own answer tells the operator. done_ is set
// last, under the mutex, so finish joins only a thread that is past every use of the link.
void MqttLink::run() {
    auto pause = Clock::duration(firstPause);
    while (!finishing()) {
        if (connect()) {
            serve();
            // Only a session the broker accepted restarts the backoff at half a second; refused or
            // failed attempts keep doubling it.
            if (connected_) {
                pause = firstPause;
            }
        }
        if (finishing()) {
            break;
        }
        pauseFor(pause);
        pause = std::min<Clock::duration>(pause * 2, longestPause);
    }
    std::size_t left = 0;
    {
        std::lock_guard lock(mutex_);
        left = queue_.events();
    }
    if (left > 0 && !testMode_) {
        say(4, std::to_string(left) + " event(s) not published: the broker " + broker() +
                   " could not be reached before boardwatch stopped");
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

// Sleeps in slices of at most a second and drains the eventfd when woken. New events do not end
// the pause; only finishing does. The link therefore does not retry faster just because events
// arrive.
void MqttLink::pauseFor(Clock::duration pause) {
    auto until = Clock::now() + pause;
    while (!finishing() && Clock::now() < until) {
        pollfd fd = {wakeFd_, POLLIN, 0};
        if (poll(&fd, 1, millisUntil(until)) > 0) {
            std::uint64_t n = 0;
            [[maybe_unused]] auto r = read(wakeFd_, &n, sizeof n);
        }
    }
}

// Resets everything tied to one session before each attempt. published_ is cleared so that every
// state topic is sent again on the new connection.
bool MqttLink::connect() {
    connack_ = Connack::Waiting;
    connected_ = false;
    offlineSent_ = false;
    offlineAcked_ = false;
    offlineMid_ = -1;
    published_.clear();
    libraryError_.clear();
    // Each attempt starts from a fresh client: what was sent and not acknowledged is back in our
    // queue, so the library must not send it a second time on its own.
    std::string id = settings_.clientId + (testMode_ ? "-test" : "");
    if (mosq_ == nullptr) {
        mosq_ = lib_.mosquitto_new(id.c_str(), true, this);
    } else if (lib_.mosquitto_reinitialise(mosq_, id.c_str(), true, this) != MOSQ_ERR_SUCCESS) {
        lib_.mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    if (mosq_ == nullptr) {
        warn("memory", "cannot make an MQTT client: out of memory");
        return false;
    }
    lib_.mosquitto_connect_callback_set(mosq_, onConnect);
    lib_.mosquitto_publish_callback_set(mosq_, onPublish);
    lib_.mosquitto_log_callback_set(mosq_, onLog);
    lib_.mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // Only the service sets a retained "offline" will, whose 7 is the length of "offline". If the
    // link dies without a goodbye, the broker marks the board offline itself.
    if (!testMode_) {
        lib_.mosquitto_will_set(mosq_, topics_.availability().c_str(), 7, "offline", 1, true);
    }
    if (!settings_.username.empty()) {
        lib_.mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                       password_.empty() ? nullptr : password_.c_str());
    }
    if (!settings_.caFile.empty()) {
        int rc = lib_.mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, nullptr, nullptr,
                                        nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            warn("tls",
                 "cannot use ca_file " + settings_.caFile + ": " + lib_.mosquitto_strerror(rc));
            return false;
        }
    }
    // errno is cleared so that the value read right after the call is this call's own; trouble
    // uses it when the library answers MOSQ_ERR_ERRNO.
    errno = 0;
    int rc = lib_.mosquitto_connect(mosq_, settings_.host.c_str(), settings_.port, keepalive);
    int err = errno;
    // Success here only means CONNECT was sent; the broker's acceptance or refusal arrives later,
    // through onConnect while serve runs.
    if (rc == MOSQ_ERR_SUCCESS) {
        return true;
    }
    trouble(rc, err);
    return false;
}

// Turns a library code into one warning. Resolve and TLS failures have messages of their own.
// Other failures are told in one of three ways: as a lost broker when the session had been
// accepted, as an early close when the socket still exists, or else as unreachable. A trailing
// period of the reason is cut so the sentence can go on.
void MqttLink::trouble(int rc, int err) {
    const std::string kept = "; events are kept until it is back";
    if (rc == MOSQ_ERR_EAI) {
        warn("resolve",
             "the broker's host name \"" + settings_.host + "\" does not resolve" + kept);
        return;
    }
    if (rc == MOSQ_ERR_TLS) {
        warn("tls", "TLS with the broker " + broker() + " failed" +
                        (libraryError_.empty() ? "" : " (" + libraryError_ + ")") +
                        ": does ca_file hold the CA that signed the broker's certificate, for "
                        "the name \"" +
                        settings_.host + "\"?");
        return;
    }
    std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(err) : lib_.mosquitto_strerror(rc);
    if (!why.empty() && why.back() == '.') {
        why.pop_back();
    }
    if (connected_) {
        warn("lost", "lost the broker " + broker() + ": " + why + kept);
    } else if (lib_.mosquitto_socket(mosq_) >= 0) {
        warn("connect", "the broker " + broker() +
                            " closed the connection before accepting it: " + why + kept);
    } else {
        warn("connect", "cannot reach the broker " + broker() + ": " + why + kept);
    }
}

// Steps until step says stop or the CONNACK wait runs out. The unacknowledged items then go back
// to the front of the queue in the order they were sent, since the next session's fresh client
// will not resend them.
void MqttLink::serve() {
    auto started = Clock::now();
    while (step()) {
        if (connack_ == Connack::Waiting && Clock::now() - started > connackWait) {
            warn("connect", "the broker " + broker() + " did not answer the connection");
            break;
        }
    }
    if (!inflight_.empty()) {
        std::deque<MqttItem> back;
        for (auto& [mid, item] : inflight_) {
            back.push_back(std::move(item));
        }
        inflight_.clear();
        std::lock_guard lock(mutex_);
        queue_.putBack(std::move(back));
    }
}

// One round of at most a second, or up to the deadline once finishing. It reads, writes and does
// the library's housekeeping, then acts on what the callbacks recorded. Returning false ends the
// session.
bool MqttLink::step() {
    bool fin = false;
    Clock::time_point deadline;
    {
        std::lock_guard lock(mutex_);
        fin = finishing_;
        deadline = deadline_;
    }
    // Once past the deadline the session ends even with events left; run then counts and reports
    // them.
    if (fin && Clock::now() >= deadline) {
        return false;
    }
    // A negative socket means the library has closed the connection, so the session is over.
    int fd = lib_.mosquitto_socket(mosq_);
    if (fd < 0) {
        trouble(MOSQ_ERR_CONN_LOST, 0);
        return false;
    }
    short want = POLLIN | (lib_.mosquitto_want_write(mosq_) ? POLLOUT : 0);
    pollfd fds[2] = {{fd, want, 0}, {wakeFd_, POLLIN, 0}};
    poll(fds, 2, fin ? millisUntil(deadline) : 1000);
    if (fds[1].revents != 0) {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = read(wakeFd_, &n, sizeof n);
    }
    int rc = MOSQ_ERR_SUCCESS;
    errno = 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        rc = lib_.mosquitto_loop_read(mosq_, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT)) {
        rc = lib_.mosquitto_loop_write(mosq_, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = lib_.mosquitto_loop_misc(mosq_);
    }
    int err = errno;
    // A refusal is checked before rc, because the broker closing the socket after refusing would
    // otherwise be reported as a lost connection.
    if (connack_ == Connack::Refused) {
        // "Connection Refused: not authorised." -> "not authorised"
        std::string why = lib_.mosquitto_connack_string(refusal_);
        if (auto colon = why.find(": "); colon != std::string::npos) {
            why.erase(0, colon + 2);
        }
        if (!why.empty() && why.back() == '.') {
            why.pop_back();
        }
        warn("refused", "the broker " + broker() + " refused the connection: " + why +
                            " (check username and password_file)");
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        trouble(rc, err);
        return false;
    }
    // Nothing is published before the broker accepts; serve ends the wait after connackWait.
    if (connack_ == Connack::Waiting) {
        return true;
    }
    // announce runs once per accepted session, on the first step after acceptance.
    if (!connected_) {
        connected_ = true;
        announce();
    }
    if (!publishQueued()) {
        trouble(MOSQ_ERR_CONN_LOST, 0);
        return false;
    }
    // While finishing, the session stays open until the queue and inflight_ are both empty. Only
    // then is the retained "offline" published, and the client disconnects once the broker
    // acknowledges it. A test link has published no "online", so it disconnects as soon as all is
    // sent.
    if (!fin) {
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            return true;
        }
    }
    if (!inflight_.empty()) {
        return true;
    }
    if (!testMode_ && !offlineSent_) {
        offlineSent_ = true;
        MqttMessage offline{topics_.availability(), "offline", true};
        if (!publish(offline, &offlineMid_)) {
            trouble(MOSQ_ERR_CONN_LOST, 0);
            return false;
        }
        return true;
    }
    if (testMode_ || offlineAcked_) {
        lib_.mosquitto_disconnect(mosq_);
        return false;
    }
    return true;
}

// Says "connected again" only when a warning was given since the last session, and clears said_ so
// the next trouble is told at once. For the service it queues the latest state, then publishes the
// discovery configurations and a retained "online"; a failure among these is left for the next
// step to find.
void MqttLink::announce() {
    if (warned_) {
        say(6, "connected to the broker " + broker() + " again");
    }
    warned_ = false;
    said_.clear();
    if (testMode_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.pushState(latest_);
    }
    for (const MqttMessage& config : topics_.discovery()) {
        publish(config);
    }
    publish({topics_.availability(), "online", true});
}

// Fills inflight_ up to maxInflight. An event is published and its message id kept in inflight_;
// then only the state topics whose payload differs from what this session sent go out. A state
// item sends the changed topics alone. When a publish fails, the item goes back to the queue's
// front and false ends the session as lost.
bool MqttLink::publishQueued() {
    while (inflight_.size() < maxInflight) {
        std::optional<MqttItem> item;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            dropped = queue_.takeDropped();
            item = queue_.pop();
        }
        if (dropped > 0) {
            // The queue drops its oldest events when it is full; the count is taken once and told
            // as a warning.
            say(4, "dropped " + std::to_string(dropped) +
                       " event(s), the oldest, while the broker was away: [mqtt] queue keeps " +
                       std::to_string(settings_.queue));
        }
        if (!item) {
            return true;
        }
        if (item->event) {
            int mid = -1;
            bool sent = publish(topics_.event(*item->event), &mid);
            BoardState state = item->state;
            if (!sent) {
                std::lock_guard lock(mutex_);
                queue_.putBack({std::move(*item)});
                return false;
            }
            inflight_.emplace_back(mid, std::move(*item));
            if (testMode_) {
                continue;
            }
            // Lost with the connection, a state is published again from the queue or by the
            // next connection's announcement, so only the event waits for its acknowledgement.
            for (const MqttMessage& m : topics_.states(state)) {
                if (published_[m.topic] != m.payload && !publish(m)) {
                    return false;
                }
                published_[m.topic] = m.payload;
            }
            continue;
        }
        for (const MqttMessage& m : topics_.states(item->state)) {
            if (published_[m.topic] != m.payload && !publish(m)) {
                std::lock_guard lock(mutex_);
                queue_.putBack({std::move(*item)});
                return false;
            }
            published_[m.topic] = m.payload;
        }
    }
    return true;
}

// Every message goes out at QoS 1, so the broker acknowledges each and onPublish can match it by
// id.
bool MqttLink::publish(const MqttMessage& message, int* mid) {
    int rc = lib_.mosquitto_publish(mosq_, mid, message.topic.c_str(), int(message.payload.size()),
                                    message.payload.data(), 1, message.retain);
    return rc == MOSQ_ERR_SUCCESS;
}

// The callbacks run on the link's thread inside the library's loop calls, so the fields that only
// that thread reads are written without the mutex.
void MqttLink::onConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    link->connack_ = rc == 0 ? Connack::Accepted : Connack::Refused;
    link->refusal_ = rc;
}

// Only events and the "offline" message are tracked by id; acknowledgements of state and discovery
// messages match nothing and are ignored. A test's acknowledgement also wakes the caller waiting
// in test.
void MqttLink::onPublish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<MqttLink*>(self);
    if (mid == link->offlineMid_) {
        link->offlineAcked_ = true;
    }
    auto& inflight = link->inflight_;
    auto it = std::find_if(inflight.begin(), inflight.end(),
                           [mid](const auto& entry) { return entry.first == mid; });
    if (it == inflight.end()) {
        return;
    }
    if (it->second.test) {
        std::lock_guard lock(link->mutex_);
        link->testAcked_ = true;
        link->changed_.notify_all();
    }
    inflight.erase(it);
}

// Keeps the library's latest error-level log text, which trouble adds to a TLS failure.
void MqttLink::onLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<MqttLink*>(self)->libraryError_ = text;
    }
}

// Priority 4 or lower is marked as a warning: for board b, the line reads "b: warning: mqtt: ...".
void MqttLink::say(int priority, const std::string& text) {
    log_.line(priority, board_ + ": " + (priority <= 4 ? "warning: " : "") + "mqtt: " + text);
}

// Each call sets warned_ and problem_, and problem_ lets a waiting test answer at once. The line
// itself is written only the first time for its kind, or once sayAgainAfter has passed since it
// was last written. With a broker down and attempts every 30 s, "connect" is logged once and then
// again after five minutes.
void MqttLink::warn(const std::string& kind, const std::string& text) {
    warned_ = true;
    auto now = Clock::now();
    auto last = said_.find(kind);
    if (last == said_.end() || now - last->second >= sayAgainAfter) {
        said_[kind] = now;
        say(4, text);
    }
    std::lock_guard lock(mutex_);
    problem_ = text;
    changed_.notify_all();
}

} // namespace bw
