/*
 * Runs a throwaway mosquitto broker as a child process for one test, and gives the test a
 * subscriber and a log that record what they receive. A Broker fills the TempDir with what its
 * config names: a password file for its users, and with TLS a CA, a server certificate signed by
 * that CA and an unrelated CA. It then writes the config, forks the broker and polls the loopback
 * ports until they accept connections. Subscriber's constructor blocks until the broker
 * acknowledges its subscription; after that, libmosquitto's network thread appends each message
 * under the mutex and wakes any waiter. The TempDir must outlive the Broker, which keeps only a
 * reference to it.
 */
#include "broker.hpp"

#include "process.hpp"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mqtt_test {
namespace {

// Readiness is probed with a plain TCP connect to loopback. Any failure, a refusal included,
// counts as not ready, and the socket is closed either way so that repeated polling does not pile
// up descriptors.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A namespace-scope object, so mosquitto_lib_init runs once, before any test creates a client.
struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
} libraryInit;

} // namespace

// mkdtemp replaces the six X's in place and creates the directory with owner-only access, so
// pattern ends up holding the real path; when it fails, the constructor throws.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bwmqtt.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

// Errors are swallowed because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Truncates any file of the same name and returns its full path; write errors are not reported.
std::string TempDir::file(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// The child points stdout and stderr at /dev/null so tool chatter stays out of the test output. If
// execv fails it exits with 127, which callers see as a nonzero status. argv[0] must be a path,
// because execv does no PATH search. The parent returns -1 when fork or waitpid fails or the child
// died by a signal.
int run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Each mosquitto_passwd -b call adds one user to the file, which is created empty first. The TLS
// steps run in order, and && stops at the first failure: a self-signed CA, then the server's key
// and request, then that request signed by the CA with the subjectAltName file, then an unrelated
// CA. start() comes last, once every file the config names exists.
Broker::Broker(const TempDir& dir, BrokerOptions options) : dir_(dir), options_(options) {
    const std::string d = dir_.path() + "/";
    if (options_.passwords) {
        dir_.file("passwd", "");
        if (run({MOSQUITTO_PASSWD, "-b", d + "passwd", "boardwatch", "right horse"}) != 0 ||
            run({MOSQUITTO_PASSWD, "-b", d + "passwd", "watcher", "watch"}) != 0) {
            throw std::runtime_error("mosquitto_passwd failed");
        }
    }
    if (options_.tls) {
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
        // Every request gets the shared P-256 key options first; -nodes leaves the keys
        // unencrypted, so they load without a passphrase.
        auto req = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {OPENSSL_TOOL, "req"};
            argv.insert(argv.end(), ec.begin(), ec.end());
            argv.insert(argv.end(), args.begin(), args.end());
            return run(argv) == 0;
        };
        dir_.file("san.ext", "subjectAltName=IP:127.0.0.1\n");
        bool ok = req({"-x509", "-days", "2", "-subj", "/CN=boardwatch test CA", "-keyout",
                       d + "ca.key", "-out", d + "ca.pem"}) &&
                  req({"-subj", "/CN=127.0.0.1", "-keyout", d + "server.key", "-out",
                       d + "server.csr"}) &&
                  run({OPENSSL_TOOL, "x509", "-req", "-days", "2", "-in", d + "server.csr", "-CA",
                       d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial", "-extfile",
                       d + "san.ext", "-out", d + "server.pem"}) == 0 &&
                  // A CA that signed nothing here: the broker's certificate does not verify.
                  req({"-x509", "-days", "2", "-subj", "/CN=someone else", "-keyout",
                       d + "other.key", "-out", d + "other-ca.pem"});
        if (!ok) {
            throw std::runtime_error("openssl could not make the test's certificates");
        }
    }
    start();
}

Broker::~Broker() {
    stop();
}

// Rebuilt on each launch because start() may have chosen new ports. With per_listener_settings
// false, the anonymous and password lines apply to both listeners. The cafile, certfile and
// keyfile lines follow the second listener, so TLS is configured on that listener only.
void Broker::writeConfig() {
    const std::string d = dir_.path() + "/";
    std::string c;
    // Run as root (the CI's fresh machine), mosquitto would switch to its own user, which
    // cannot read the test's private directory.
    if (geteuid() == 0) {
        c += "user root\n";
    }
    c += "persistence false\nlog_dest stderr\nper_listener_settings false\n";
    c += options_.passwords ? "allow_anonymous false\npassword_file " + d + "passwd\n"
                            : "allow_anonymous true\n";
    c += "listener " + std::to_string(port_) + " 127.0.0.1\n";
    if (options_.tls) {
        c += "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n";
        c += "cafile " + d + "ca.pem\ncertfile " + d + "server.pem\nkeyfile " + d + "server.key\n";
    }
    config_ = dir_.file("mosquitto.conf", c);
}

// The child appends the broker's output to broker.log, so every attempt, restarts included, ends
// up in the one file named by start()'s error. The parent polls every 10 ms for up to ten seconds.
// A child that has already exited is a failed launch, and pid_ is reset so stop() sends no signal.
// Otherwise the broker is ready once the plain port, and with TLS the TLS port too, accept. On
// timeout the broker is stopped and the launch fails.
bool Broker::launch() {
    writeConfig();
    pid_ = fork();
    if (pid_ == 0) {
        int log = open((dir_.path() + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execl(MOSQUITTO_BROKER, "mosquitto", "-c", config_.c_str(), nullptr);
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false; // most likely a port taken in the meantime
        }
        if (accepts(port_) && (!options_.tls || accepts(tlsPort_))) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    stop();
    return false;
}

// On the first attempt after a stop(), the current ports are kept, so a restarted broker comes
// back where clients expect it. Only the very first start, or a retry after a failed launch, picks
// new ports, since a port can be taken between being chosen and being bound. Five failed launches
// throw.
void Broker::start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (port_ == 0 || attempt > 0) {
            port_ = testsupport::unusedPort();
            tlsPort_ = options_.tls ? testsupport::unusedPort() : 0;
        }
        if (launch()) {
            return;
        }
    }
    throw std::runtime_error("mosquitto did not start; see " + dir_.path() + "/broker.log");
}

// waitpid reaps the broker, so the port is released before a later start(). A second call does
// nothing because pid_ is -1.
void Broker::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// The Subscriber hands itself to libmosquitto as userdata so the static callbacks can reach it.
// The connect, the QoS 1 subscription to "#" and the network thread must all start. The
// constructor then waits up to ten seconds for the SUBACK, so anything published after it returns
// is delivered to this client.
Subscriber::Subscriber(int port, const std::string& user, const std::string& password) {
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) {
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    }
    mosquitto_message_callback_set(mosq_, onMessage);
    mosquitto_subscribe_callback_set(mosq_, onSubscribe);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mosq_, nullptr, "#", 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the test's subscriber cannot connect");
    }
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 10s, [&] { return subscribed_; })) {
        throw std::runtime_error("the test's subscription was not acknowledged");
    }
}

// Disconnecting first lets the network loop end. loop_stop without force then waits for that
// thread, so no callback is still running when destroy frees the client.
Subscriber::~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

// Runs on libmosquitto's network thread. The payload is copied by its length because it need not
// end in a null byte, and the arrival is stamped on the steady clock.
void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), std::size_t(m->payloadlen)),
         m->retain, std::chrono::steady_clock::now()});
    s->arrived_.notify_all();
}

// Any SUBACK sets the flag, whatever QoS the broker granted.
void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->subscribed_ = true;
    s->arrived_.notify_all();
}

// Returns a copy, so callers read it without holding the lock while the network thread keeps
// appending.
std::vector<Message> Subscriber::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

// Filters a snapshot; messages that arrive during the loop are not included.
std::vector<Message> Subscriber::on(const std::string& topic) {
    std::vector<Message> out;
    for (auto& m : messages()) {
        if (m.topic == topic) {
            out.push_back(m);
        }
    }
    return out;
}

// wait_for with a predicate tests done before it sleeps, so a condition that already holds returns
// at once. done runs with the mutex held and must not call messages(), which locks the same mutex.
// The result is the predicate's last value.
bool Subscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& done,
                         std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return done(messages_); });
}

// Only the newest message on the topic counts. For example, "online" followed by "offline" keeps a
// wait for "online" waiting until the limit.
bool Subscriber::waitForPayload(const std::string& topic, const std::string& payload,
                                std::chrono::milliseconds limit) {
    return waitFor(
        [&](const std::vector<Message>& all) {
            for (auto it = all.rbegin(); it != all.rend(); ++it) {
                if (it->topic == topic) {
                    return it->payload == payload;
                }
            }
            return false;
        },
        limit);
}

// A fresh client receives the retained set with the retain flag set. A live publish that arrives
// during the quiet spell would fail the EXPECT. If nothing comes within two seconds, the map is
// empty. A later message on the same topic overwrites an earlier one.
std::map<std::string, std::string> retained(int port) {
    Subscriber late(port);
    // The broker sends the whole retained set at once, right after the subscription; a short
    // quiet spell after the first messages means it is all there.
    late.waitFor([](auto& all) { return !all.empty(); }, 2s);
    std::this_thread::sleep_for(200ms);
    std::map<std::string, std::string> out;
    for (const auto& m : late.messages()) {
        EXPECT_TRUE(m.retain) << m.topic;
        out[m.topic] = m.payload;
    }
    return out;
}

// Can be called from threads other than the test's, so every access to lines_ takes the mutex.
void RecordingLog::line(int priority, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(priority, std::string(text));
    changed_.notify_all();
}

std::vector<std::pair<int, std::string>> RecordingLog::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Counts lines, not occurrences: a line that holds part twice counts once.
std::size_t RecordingLog::count(const std::string& part) {
    std::size_t n = 0;
    for (const auto& [priority, text] : lines()) {
        n += text.find(part) != std::string::npos;
    }
    return n;
}

// Scans lines_ directly under the held lock; calling lines() here would lock the same mutex again.
bool RecordingLog::waitFor(const std::string& part, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& [priority, text] : lines_) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

} // namespace mqtt_test
