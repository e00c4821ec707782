// The MQTT destination against a real mosquitto broker. Several of these wait on real time: the
// broker is stopped and started, and the client's pauses between attempts are real.
#include "broker.hpp"
#include "mqtt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace mqtt_test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Only host, port and client id are set; each test changes the queue, the credentials or the CA
// file where it needs to.
bw::MqttSettings settingsFor(int port) {
    bw::MqttSettings s;
    s.host = "127.0.0.1";
    s.port = std::uint16_t(port);
    s.clientId = "boardwatch-door";
    return s;
}

// Feeds events as boardwatch's reader would: each with the board's state after it.
struct Board {
    // State carries over from event to event, because each kind updates only its own field. For
    // example, the state delivered with Motion still says armed after an earlier Armed. to must
    // outlive the Board.
    bw::BoardState state;
    bw::Destination& to;

    void event(bw::EventKind kind, const std::string& message) {
        bw::Event e;
        e.kind = kind;
        e.board = "door";
        e.message = message;
        e.time = std::chrono::system_clock::now();
        // Unreachable and Lost both take the link down and keep their message as lastFailure; any
        // other kind, such as Test, leaves the state as it is.
        switch (kind) {
        case bw::EventKind::Connected:
            state.link = bw::BoardState::Link::Up;
            break;
        case bw::EventKind::Unreachable:
        case bw::EventKind::Lost:
            state.link = bw::BoardState::Link::Down;
            state.lastFailure = message;
            break;
        case bw::EventKind::Armed:
            state.armed = bw::Reading::On;
            break;
        case bw::EventKind::Disarmed:
            state.armed = bw::Reading::Off;
            break;
        case bw::EventKind::Motion:
            state.motion = bw::Reading::On;
            break;
        case bw::EventKind::Clear:
            state.motion = bw::Reading::Off;
            break;
        default:
            break;
        }
        to.deliver(e, state);
    }
};

// Collects the "event" field of each JSON payload on the door's event topic, in arrival order.
std::vector<std::string> eventNames(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (m.topic == "boardmon/door/event") {
            out.push_back(json::parse(m.payload)["event"]);
        }
    }
    return out;
}

// At least n rather than exactly n, because QoS 1 may deliver a message more than once.
auto hasEvents(std::size_t n) {
    return [n](const std::vector<Message>& all) { return eventNames(all).size() >= n; };
}

TEST(MqttDestination, SessionGivesDiscoveryStatesAndEventsInOrder) {
    TempDir dir;
    Broker broker(dir);
    Subscriber hub(broker.port());
    RecordingLog log;
    auto mqtt = bw::makeMqttDestination(settingsFor(broker.port()), "door", log);
    Board board{{}, *mqtt};
    board.event(bw::EventKind::Connected, "connected to 127.0.0.1:8888");
    board.event(bw::EventKind::Armed, "the switch is on");
    board.event(bw::EventKind::Motion, "the board reports motion");
    board.event(bw::EventKind::Clear, "no more motion");
    board.event(bw::EventKind::Motion, "the board reports motion");
    // The LED goes through stateChanged with no event, so it shows up only on the led topic and
    // never in the event list, which stays at six below.
    board.state.led = bw::Reading::On;
    mqtt->stateChanged(board.state);
    board.event(bw::EventKind::Disarmed, "the switch is off");

    ASSERT_TRUE(hub.waitFor(hasEvents(6)));
    EXPECT_EQ(
        eventNames(hub.messages()),
        (std::vector<std::string>{"connected", "armed", "motion", "clear", "motion", "disarmed"}));
    json first = json::parse(hub.on("boardmon/door/event").front().payload);
    EXPECT_EQ(first["board"], "door");
    EXPECT_EQ(first["message"], "connected to 127.0.0.1:8888");
    // The time must carry seconds, an optional fraction and a numeric offset such as +02:00; a
    // bare Z does not match.
    EXPECT_TRUE(
        std::regex_match(first["time"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")))
        << first["time"];
    // The hub saw motion go on, off and on again: no state change was folded away.
    std::vector<std::string> motion;
    for (const auto& m : hub.on("boardmon/door/motion")) {
        motion.push_back(m.payload);
    }
    EXPECT_EQ(motion, (std::vector<std::string>{"ON", "OFF", "ON"}));
    ASSERT_TRUE(hub.waitForPayload("boardmon/door/armed", "OFF"));

    // A new client's view: the retained availability and board state, with no event and no
    // last_failure, because Board never delivered a failure.
    auto now = retained(broker.port());
    EXPECT_EQ(now["boardmon/door/availability"], "online");
    EXPECT_EQ(now["boardmon/door/connectivity"], "ON");
    EXPECT_EQ(now["boardmon/door/armed"], "OFF");
    EXPECT_EQ(now["boardmon/door/motion"], "ON");
    EXPECT_EQ(now["boardmon/door/led"], "ON");
    EXPECT_EQ(now.count("boardmon/door/event"), 0u) << "events are not retained";
    EXPECT_EQ(now.count("boardmon/door/last_failure"), 0u) << "no failure yet";
    int configs = 0;
    // Counts the retained topics under homeassistant/ and checks that each one parses as JSON
    // naming the device and the availability topic; there must be five.
    for (const auto& [topic, payload] : now) {
        if (topic.rfind("homeassistant/", 0) == 0) {
            ++configs;
            json c = json::parse(payload);
            EXPECT_EQ(c["device"]["name"], "door");
            EXPECT_EQ(c["availability_topic"], "boardmon/door/availability");
        }
    }
    EXPECT_EQ(configs, 5);

    // With the broker present, finish must return well before its deadline, and availability
    // becomes "offline" both live and retained.
    auto started = Clock::now();
    mqtt->finish(Clock::now() + 5s);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(hub.waitForPayload("boardmon/door/availability", "offline"));
    EXPECT_EQ(retained(broker.port())["boardmon/door/availability"], "offline");
    // Every logged line must have a priority above 4, the level at which the test starts counting
    // trouble.
    for (const auto& [priority, text] : log.lines()) {
        EXPECT_GT(priority, 4) << text; // nothing went wrong
    }
}

TEST(MqttDestination, BrokerAwayWhileTheBoardChangesThenBack) {
    TempDir dir;
    Broker broker(dir);
    RecordingLog log;
    auto mqtt = bw::makeMqttDestination(settingsFor(broker.port()), "door", log);
    Board board{{}, *mqtt};
    {
        Subscriber hub(broker.port());
        board.event(bw::EventKind::Connected, "connected");
        board.event(bw::EventKind::Armed, "the switch is on");
        ASSERT_TRUE(hub.waitFor(hasEvents(2)));
    }
    broker.stop();
    // The destination takes every event at once while the broker is away.
    auto before = Clock::now();
    board.event(bw::EventKind::Motion, "motion 1");
    board.event(bw::EventKind::Clear, "clear 1");
    board.event(bw::EventKind::Motion, "motion 2");
    board.event(bw::EventKind::Disarmed, "the switch is off");
    EXPECT_LT(Clock::now() - before, 50ms);
    EXPECT_TRUE(log.waitFor("warning: mqtt: lost the broker"));
    // Three seconds let several reconnect attempts fail before the broker returns.
    std::this_thread::sleep_for(3s);
    broker.start(); // same port, nothing retained: it must all be told again
    Subscriber hub(broker.port());
    ASSERT_TRUE(hub.waitFor(
        [](auto& all) { return !eventNames(all).empty() && eventNames(all).back() == "disarmed"; },
        40s));
    // What the broker took but had not acknowledged when it stopped comes again (at least once,
    // as QoS 1 promises), ahead of the rest and in its order.
    auto names = eventNames(hub.messages());
    const std::vector<std::string> told = {"connected", "armed"};
    // Everything beyond the four newer events counts as a redelivery of the earlier two. For
    // example, six names give again = 2, and the erase leaves motion, clear, motion, disarmed.
    // With fewer than four names, the unsigned subtraction wraps and ASSERT_LE fails.
    std::size_t again = names.size() - 4;
    ASSERT_LE(again, told.size());
    names.erase(names.begin(), names.begin() + long(again));
    EXPECT_EQ(names, (std::vector<std::string>{"motion", "clear", "motion", "disarmed"}));
    EXPECT_TRUE(log.waitFor(
        "mqtt: connected to the broker 127.0.0.1:" + std::to_string(broker.port()) + " again"));
    auto now = retained(broker.port());
    EXPECT_EQ(now["boardmon/door/availability"], "online");
    EXPECT_EQ(now["boardmon/door/armed"], "OFF");
    EXPECT_EQ(now["boardmon/door/motion"], "ON");
    EXPECT_EQ(now["boardmon/door/connectivity"], "ON");
    // A discovery config that is back under its exact topic shows discovery was published again
    // after the restart.
    EXPECT_EQ(now.count("homeassistant/binary_sensor/boardwatch_boardmon_2Fdoor/motion/config"),
              1u);
    mqtt->finish(Clock::now() + 5s);
}

TEST(MqttDestination, BrokerAbsentAtStartKeepsTheNewestEventsAndSaysWhatWasDropped) {
    TempDir dir;
    Broker broker(dir);
    broker.stop();
    RecordingLog log;
    auto settings = settingsFor(broker.port());
    // A queue of three with five events while the broker is down: the two oldest, unreachable and
    // connected, are dropped and logged as "dropped 2 event(s)". Armed, motion and clear are
    // published in order. last_failure still holds the refusal, because Board keeps lastFailure in
    // the state delivered with the later events.
    settings.queue = 3;
    auto mqtt = bw::makeMqttDestination(settings, "door", log);
    Board board{{}, *mqtt};
    board.event(bw::EventKind::Unreachable, "cannot connect: 10061 Connection refused");
    board.event(bw::EventKind::Connected, "connected");
    board.event(bw::EventKind::Armed, "armed");
    board.event(bw::EventKind::Motion, "motion");
    board.event(bw::EventKind::Clear, "clear");
    ASSERT_TRUE(log.waitFor("cannot reach the broker"));
    std::this_thread::sleep_for(2s); // several attempts, one warning
    // Two seconds of failed attempts must still have produced just one "cannot reach" line.
    EXPECT_EQ(log.count("cannot reach the broker"), 1u);
    broker.start();
    Subscriber hub(broker.port());
    ASSERT_TRUE(hub.waitFor(hasEvents(3), 40s));
    EXPECT_EQ(eventNames(hub.messages()), (std::vector<std::string>{"armed", "motion", "clear"}));
    EXPECT_TRUE(log.waitFor("dropped 2 event(s)"));
    // The failure before the drop is still the board's last one.
    EXPECT_EQ(retained(broker.port())["boardmon/door/last_failure"],
              "cannot connect: 10061 Connection refused");
    mqtt->finish(Clock::now() + 5s);
}

TEST(MqttDestination, FinishWithTheBrokerAwayIsBoundedAndSaysWhatWasLost) {
    TempDir dir;
    Broker broker(dir);
    broker.stop();
    RecordingLog log;
    auto mqtt = bw::makeMqttDestination(settingsFor(broker.port()), "door", log);
    Board board{{}, *mqtt};
    board.event(bw::EventKind::Motion, "motion");
    board.event(bw::EventKind::Clear, "clear");
    ASSERT_TRUE(log.waitFor("cannot reach the broker"));
    auto started = Clock::now();
    // With a one-second deadline and nothing reachable, finish must give up within three seconds
    // and report both unsent events in a single line.
    mqtt->finish(Clock::now() + 1s);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(log.count("2 event(s) not published"), 1u);
}

TEST(MqttDestination, RefusedCredentialsAreOneWarningAndThePasswordIsNeverShown) {
    TempDir dir;
    Broker broker(dir, {.passwords = true});
    struct Case {
        const char* password;
        bool accepted;
    };
    // Each case gets its own subscriber, log and destination on the same broker. The hub logs in
    // as "watcher" because the password broker allows no anonymous clients. The password file
    // holds the password followed by a newline.
    for (Case c : {Case{"wrong horse", false}, Case{"right horse", true}}) {
        SCOPED_TRACE(c.password);
        Subscriber hub(broker.port(), "watcher", "watch");
        RecordingLog log;
        auto settings = settingsFor(broker.port());
        settings.username = "boardwatch";
        settings.passwordFile = dir.file("password", std::string(c.password) + "\n");
        auto mqtt = bw::makeMqttDestination(settings, "door", log);
        bw::Event test;
        test.kind = bw::EventKind::Test;
        test.board = "door";
        test.message = "a test from boardwatch --test-notify";
        auto asked = Clock::now();
        // The deadline is 20 s, but a refusal must come back in under 5, both as the result string
        // and as a single warning, however many attempts follow.
        std::string result = mqtt->test(test, asked + 20s);
        // A refusal is the answer: the operator does not wait for the deadline.
        EXPECT_LT(Clock::now() - asked, 5s);
        if (c.accepted) {
            EXPECT_EQ(result, "published to 127.0.0.1:" + std::to_string(broker.port()) +
                                  " and acknowledged");
            EXPECT_TRUE(hub.waitFor(hasEvents(1)));
        } else {
            EXPECT_EQ(result.rfind("failed: the broker 127.0.0.1:", 0), 0u) << result;
            EXPECT_NE(result.find("refused the connection"), std::string::npos) << result;
            std::this_thread::sleep_for(2s); // a few more attempts
            EXPECT_EQ(log.count("refused the connection"), 1u) << "said once, not per attempt";
            EXPECT_TRUE(eventNames(hub.messages()).empty());
        }
        mqtt->finish(Clock::now() + 2s);
        // No log line may contain "horse", a word found in both the wrong and the right password.
        for (const auto& [priority, text] : log.lines()) {
            EXPECT_EQ(text.find("horse"), std::string::npos) << text;
        }
        // A test run keeps off the service's session: no availability, no Will.
        EXPECT_TRUE(hub.on("boardmon/door/availability").empty());
    }
}

TEST(MqttDestination, TlsVerifiesTheBrokerAgainstTheCaFile) {
    TempDir dir;
    Broker broker(dir, {.tls = true});
    struct Case {
        std::string ca;
        bool verifies;
    };
    // The hub stays on the plain port while the destination uses the TLS port. The other CA signed
    // nothing, so in the second case the broker's certificate fails verification.
    for (const Case& c : {Case{broker.caFile(), true}, Case{dir.path() + "/other-ca.pem", false}}) {
        SCOPED_TRACE(c.ca);
        Subscriber hub(broker.port());
        RecordingLog log;
        auto settings = settingsFor(broker.tlsPort());
        settings.caFile = c.ca;
        auto mqtt = bw::makeMqttDestination(settings, "door", log);
        Board board{{}, *mqtt};
        board.event(bw::EventKind::Motion, "motion");
        if (c.verifies) {
            EXPECT_TRUE(hub.waitFor(hasEvents(1)));
            // A verified connection logs nothing at all.
            EXPECT_EQ(log.lines().size(), 0u);
        } else {
            ASSERT_TRUE(log.waitFor("warning: mqtt: TLS with the broker"));
            std::this_thread::sleep_for(2s); // attempts go on, quietly
            // Counts every line holding "TLS": the first warning must be the only one, whatever
            // later attempts do.
            EXPECT_EQ(log.count("TLS"), 1u);
            EXPECT_TRUE(eventNames(hub.messages()).empty());
        }
        mqtt->finish(Clock::now() + 2s);
    }
}

TEST(MqttDestination, UnreadablePasswordOrCaFileIsAConfigurationError) {
    TempDir dir;
    RecordingLog log;
    // Each of these settings makes construction throw, so no destination is ever created for port
    // 1883. The three cases are a missing password file, one holding only a newline, and a missing
    // CA file.
    auto settings = settingsFor(1883);
    settings.username = "boardwatch";
    settings.passwordFile = dir.path() + "/missing";
    EXPECT_THROW(bw::makeMqttDestination(settings, "door", log), bw::ConfigError);
    settings.passwordFile = dir.file("empty", "\n");
    EXPECT_THROW(bw::makeMqttDestination(settings, "door", log), bw::ConfigError);
    settings.passwordFile.clear();
    settings.caFile = dir.path() + "/missing-ca.pem";
    EXPECT_THROW(bw::makeMqttDestination(settings, "door", log), bw::ConfigError);
}

TEST(MqttDestination, AHostThatDoesNotResolveIsSaid) {
    RecordingLog log;
    auto settings = settingsFor(1883);
    // .invalid is a reserved top-level domain that never resolves; 30 s leaves room for a slow
    // resolver.
    settings.host = "no-such-broker.invalid";
    auto mqtt = bw::makeMqttDestination(settings, "door", log);
    Board board{{}, *mqtt};
    board.event(bw::EventKind::Motion, "motion");
    EXPECT_TRUE(log.waitFor("\"no-such-broker.invalid\" does not resolve", 30s));
    mqtt->finish(Clock::now() + 2s);
}

// The Last Will needs a process that dies without a word: a child with its own destination,
// killed with SIGKILL once the hub has seen it online.
TEST(MqttDestination, AKilledProcessGoesOfflineThroughTheLastWill) {
    TempDir dir;
    Broker broker(dir);
    Subscriber hub(broker.port());
    // The child builds its own destination after the fork and touches nothing the parent set up.
    // pause() holds it online until SIGKILL, which lets it send no disconnect, so only the
    // broker's Will can publish "offline". waitpid reaps the child before the wait.
    pid_t child = fork();
    if (child == 0) {
        RecordingLog log;
        auto mqtt = bw::makeMqttDestination(settingsFor(broker.port()), "door", log);
        Board board{{}, *mqtt};
        board.event(bw::EventKind::Connected, "connected");
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(hub.waitForPayload("boardmon/door/availability", "online"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(hub.waitForPayload("boardmon/door/availability", "offline"));
}

} // namespace
