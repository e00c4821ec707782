// The real boardwatch running the real boardmon against boardsim, publishing to a real
// mosquitto: what a hub subscribed to the broker sees. Each board cycle is a real second.
#include "broker.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <thread>

// Declared here for posix_spawn, which is handed the test process's own environment so that
// boardwatch sees the same variables as the test.
extern char** environ;

namespace {

using namespace mqtt_test;
using nlohmann::json;

// boardwatch for board "door" in its own configuration directory, its standard output and error
// in a file there; without MQTT when brokerPort is 0.
class Watch {
public:
    // Writes the board's answers file and the configuration into the directory, then starts
    // boardwatch at once; a failed spawn leaves pid_ at -1, so the destructor kills nothing.
    Watch(const TempDir& dir, const e2e::Board& board, int brokerPort, bool once)
        : out_(dir.path() + "/boardwatch.out") {
        // The address line and the port line, in the form the monitor's input takes, pointing at
        // the simulated board.
        dir.file("door.answers", "127.0.0.1\n" + std::to_string(board.port()) + "\n");
        // A long pause: one run of boardmon per test, the board's cycles decide what happens.
        dir.file("boardwatch.conf", "[monitor]\nprogram = " BOARDMON_BINARY "\npause = 60\n" +
                                        (brokerPort == 0 ? std::string()
                                                         : "[mqtt]\nhost = 127.0.0.1\nport = " +
                                                               std::to_string(brokerPort) + "\n"));
        std::vector<std::string> argv = {BOARDWATCH_BINARY, "--config-dir", dir.path(), "door"};
        if (once) {
            // Inserted right after the program name, so the arguments become binary, --once,
            // --config-dir, the directory, door.
            argv.insert(argv.begin() + 1, "--once");
        }
        // The actions run in the child in the order added: standard input from /dev/null, standard
        // output into a truncated file, and only then standard error as a copy of the new
        // descriptor 1, so both streams land interleaved in that one file.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        auto args = e2e::cArgs(argv);
        // posix_spawn reports failure by a nonzero error number, not by errno.
        if (posix_spawn(&pid_, args[0], &files, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&files);
    }
    // SIGKILL and then a reap with a limit, so no boardwatch outlives the test that started it.
    ~Watch() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            e2e::waitExit(pid_, 5s);
        }
    }
    // Returns what waitExit gives; the last-will test expects 128 + SIGKILL for a run ended by
    // that signal.
    int stop(int signal, std::chrono::milliseconds limit = 15s) {
        kill(pid_, signal);
        return wait(limit);
    }
    // pid_ is cleared only when a status was obtained; a negative result leaves it set, so the
    // destructor still kills and reaps the process.
    int wait(std::chrono::milliseconds limit) {
        int status = e2e::waitExit(pid_, limit);
        if (status >= 0) {
            pid_ = -1;
        }
        return status;
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return e2e::fileText(out_); }
    // Rereads the whole output file every 20 ms until the text appears; false once the limit has
    // passed without it.
    bool waitForLine(const std::string& part, std::chrono::milliseconds limit = 20s) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (output().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The events of its event lines, "door: EVENT: message", in order.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        std::string text = output();
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            // When no newline is left, end is npos and substr takes the rest of the text; at then
            // jumps to the end and the loop stops.
            std::string line = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.rfind("door: ", 0) != 0) {
                continue;
            }
            // The event is the word between "door: " (six characters) and the next colon: "door:
            // armed: ..." gives "armed".
            std::string event = line.substr(6, line.find(':', 6) - 6);
            // Warning, notify and mqtt lines are boardwatch's own reports, not events of the
            // board, so they are left out.
            if (event != "warning" && event != "notify" && event != "mqtt") {
                out.push_back(event);
            }
        }
        return out;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
};

// Keeps only the board's event topic and takes the "event" field of each JSON payload, in arrival
// order; a payload that is not JSON makes json::parse throw.
std::vector<std::string> publishedEvents(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (m.topic == "boardmon/door/event") {
            out.push_back(json::parse(m.payload)["event"]);
        }
    }
    return out;
}

std::vector<std::string> published(Subscriber& hub) {
    return publishedEvents(hub.messages());
}

// With --once boardwatch runs one boardmon session and ends, so waiting for its exit also waits
// for every publish to be delivered.
TEST(BoardwatchMqtt, ASessionReachesTheHubAsTheEventLinesSayIt) {
    TempDir dir;
    Broker broker(dir);
    Subscriber hub(broker.port());
    e2e::Board board({"--cycles", "oMMo."});
    Watch watch(dir, board, broker.port(), true);
    ASSERT_EQ(watch.wait(30s), 0) << watch.output();
    auto lines = watch.events();
    for (const char* e : {"connected", "armed", "motion", "clear", "disarmed"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
    }
    // Everything was delivered before boardwatch ended, in the event lines' order.
    EXPECT_EQ(published(hub), lines);
    EXPECT_EQ(watch.output().find("warning"), std::string::npos) << watch.output();
    auto now = retained(broker.port());
    EXPECT_EQ(now["boardmon/door/availability"], "offline"); // ended cleanly
    EXPECT_EQ(now["boardmon/door/armed"], "OFF");
    EXPECT_EQ(now["boardmon/door/motion"], "OFF");
    int configs = 0;
    for (const auto& [topic, payload] : now) {
        if (topic.rfind("homeassistant/", 0) == 0) {
            EXPECT_EQ(json::parse(payload)["device"]["name"], "door");
            ++configs;
        }
    }
    // Each retained discovery config under homeassistant/ must name the device door, and exactly
    // five of them are expected.
    EXPECT_EQ(configs, 5);
}

// SIGKILL gives boardwatch no chance to publish offline itself; the offline payload can only come
// from the will the broker holds for the lost client.
TEST(BoardwatchMqtt, KilledBoardwatchGoesOfflineThroughTheLastWill) {
    TempDir dir;
    Broker broker(dir);
    Subscriber hub(broker.port());
    e2e::Board board({"--cycles", std::string(30, 'o')});
    Watch watch(dir, board, broker.port(), false);
    ASSERT_TRUE(hub.waitForPayload("boardmon/door/armed", "ON", 20s)) << watch.output();
    EXPECT_EQ(hub.on("boardmon/door/availability").back().payload, "online");
    EXPECT_EQ(watch.stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(hub.waitForPayload("boardmon/door/availability", "offline"));
}

// The first subscriber lives only in its block, so its connection is gone before the broker stops.
TEST(BoardwatchMqtt, BrokerStoppedWhileTheBoardChangesThenStartedAgain) {
    TempDir dir;
    Broker broker(dir);
    e2e::Board board({"--cycles", "ooooMMoo."});
    Watch watch(dir, board, broker.port(), false);
    {
        Subscriber hub(broker.port());
        ASSERT_TRUE(hub.waitForPayload("boardmon/door/armed", "ON", 20s)) << watch.output();
    }
    broker.stop();
    // The board goes on: motion, then the switch goes off, all while the broker is away.
    ASSERT_TRUE(watch.waitForLine("door: disarmed:", 30s)) << watch.output();
    EXPECT_NE(watch.output().find("warning: mqtt: lost the broker"), std::string::npos);
    broker.start();
    Subscriber hub(broker.port());
    // The predicate scans every message received so far for a disarmed event; 40 s covers the
    // remaining board cycles and the client's reconnection.
    ASSERT_TRUE(hub.waitFor(
        [](const std::vector<Message>& all) {
            for (const auto& m : all) {
                if (m.topic == "boardmon/door/event" &&
                    json::parse(m.payload)["event"] == "disarmed") {
                    return true;
                }
            }
            return false;
        },
        40s))
        << watch.output();
    // Every event after the outage began, in order: the tail of the event lines.
    auto lines = watch.events();
    auto got = published(hub);
    ASSERT_LE(got.size(), lines.size());
    // The hub subscribed only after the restart, so it may have missed the earliest events: what
    // it got must equal the last got.size() event lines, e.g. three messages match the final three
    // of five lines.
    EXPECT_EQ(got, std::vector<std::string>(lines.end() - long(got.size()), lines.end()));
    for (const char* e : {"motion", "clear", "disarmed"}) {
        EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e;
    }
    auto now = retained(broker.port());
    // Still online because boardwatch is running; the SIGTERM below must end it with 0 and leave
    // offline retained.
    EXPECT_EQ(now["boardmon/door/availability"], "online");
    EXPECT_EQ(now["boardmon/door/armed"], "OFF");
    EXPECT_EQ(now["boardmon/door/motion"], "OFF");
    EXPECT_EQ(watch.stop(SIGTERM), 0);
    EXPECT_TRUE(hub.waitForPayload("boardmon/door/availability", "offline"));
}

// --test-notify publishes one "test" event and exits 0 when the broker acknowledged it, 1 when it
// did not.
TEST(BoardwatchMqtt, TestNotifySaysWhetherTheBrokerTookTheEvent) {
    TempDir dir;
    Broker broker(dir);
    Subscriber hub(broker.port());
    dir.file("boardwatch.conf",
             "[mqtt]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) + "\n");
    const std::vector<std::string> argv = {BOARDWATCH_BINARY, "--config-dir", dir.path(),
                                           "--test-notify", "door"};
    e2e::Outcome up = e2e::run(argv, "", 30s);
    EXPECT_EQ(up.status, 0) << up.out;
    EXPECT_NE(up.out.find("boardwatch: mqtt: published to 127.0.0.1:" +
                          std::to_string(broker.port()) + " and acknowledged"),
              std::string::npos)
        << up.out;
    ASSERT_TRUE(hub.waitFor([](auto& all) { return !publishedEvents(all).empty(); }));
    EXPECT_EQ(publishedEvents(hub.messages()), std::vector<std::string>{"test"});

    broker.stop();
    e2e::Outcome down = e2e::run(argv, "", 30s);
    EXPECT_EQ(down.status, 1) << down.out;
    EXPECT_NE(down.out.find("boardwatch: mqtt: failed: cannot reach the broker"), std::string::npos)
        << down.out;
    // With the broker stopped the connection is refused at once, so the failure must come quickly
    // rather than after a long retry.
    EXPECT_LT(down.seconds, 10); // the refusal is the answer
}

// The MQTT client library brings the TLS libraries with it, which cost each process more
// memory than the rest of boardwatch: only the boards that publish may carry them.
TEST(BoardwatchMqtt, OnlyABoardThatPublishesLoadsTheMqttLibrary) {
    // Both runs point boardwatch at the same kind of board; only the presence of an [mqtt] section
    // differs.
    for (bool publishes : {false, true}) {
        TempDir dir;
        e2e::Board board({"--cycles", std::string(30, 'o')});
        // No broker needs to listen: the library is opened at start.
        Watch watch(dir, board, publishes ? e2e::unusedPort() : 0, false);
        ASSERT_TRUE(watch.waitForLine("door: connected: ")) << watch.output();
        // The mapped files of the running process show which shared libraries it has loaded.
        const std::string maps = e2e::fileText("/proc/" + std::to_string(watch.pid()) + "/maps");
        // Finding libc proves the maps text was read at all, so an empty read cannot pass as "no
        // libmosquitto".
        ASSERT_NE(maps.find("/libc.so"), std::string::npos); // the map was read
        EXPECT_EQ(maps.find("/libmosquitto.so") != std::string::npos, publishes) << publishes;
    }
}

TEST(BoardwatchMqtt, AWrongMqttLibraryStopsBoardwatchBeforeAnythingStarts) {
    TempDir dir;
    e2e::Board board({"--cycles", "ooo"});
    dir.file("door.answers", "127.0.0.1\n" + std::to_string(board.port()) + "\n");
    dir.file("boardwatch.conf",
             "[monitor]\nprogram = " BOARDMON_BINARY "\n[mqtt]\nhost = 127.0.0.1\n");
    // A build-supplied path to a library that lacks mosquitto_new; its directory goes on
    // LD_LIBRARY_PATH.
    const std::string wrong = WRONG_MOSQUITTO;
    e2e::Arrangement how;
    how.in = e2e::Stdin::DevNull;
    // Found before the system's own libmosquitto.so.1.
    how.env = {"LD_LIBRARY_PATH=" + wrong.substr(0, wrong.rfind('/'))};
    e2e::Outcome o = e2e::runArranged({BOARDWATCH_BINARY, "--config-dir", dir.path(), "door"}, how);
    // Status 2 with nothing on standard output: the library is checked before any monitor is
    // started.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "boardwatch: [mqtt]: the MQTT client library libmosquitto.so.1 cannot be "
                     "loaded (" +
                         wrong +
                         ": undefined symbol: mosquitto_new); install it with \"apt install "
                         "libmosquitto1\"\n");
    EXPECT_EQ(o.out, "");
    // An empty request log shows the board never received a request.
    EXPECT_EQ(e2e::requestCodes(board.log()), ""); // no boardmon ever asked the board
}

TEST(BoardwatchMqtt, ABadMqttSettingStopsBoardwatchBeforeAnythingStarts) {
    TempDir dir;
    dir.file("door.answers", "127.0.0.1\n8888\n");
    // dir.file returns the path it wrote, which the error message must name together with the line
    // of the bad setting.
    const std::string conf =
        dir.file("boardwatch.conf", "[mqtt]\nhost = broker.lan\ntopic_prefix = boards/#\n");
    e2e::Arrangement how;
    how.in = e2e::Stdin::DevNull;
    e2e::Outcome o = e2e::runArranged({BOARDWATCH_BINARY, "--config-dir", dir.path(), "door"}, how);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "boardwatch: " + conf +
                         ":3: [mqtt] topic_prefix: \"boards/#\" holds an MQTT wildcard ('#' or "
                         "'+')\n");
    EXPECT_EQ(o.out, "");
}

} // namespace
