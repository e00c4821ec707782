// boardwatch running the real boardmon against the simulated board: the events and what the
// notify command is given, the trace file, the exit statuses, and what is left when it stops.
// These take real time: they are all in BoardwatchE2E.
#include "harness.hpp"
#include "watch_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using bwtest::ConfDir;
using bwtest::count;
using bwtest::Watch;
using e2e::Board;

// boardmon finds no player on this PATH: the alarm's trouble is the same on every machine.
const std::string kNoPlayer = "PATH=/nonexistent";

// Builds the configuration text. BOARDMON_BINARY is pasted in as a string literal beside the
// others, and the short 0.2 pause keeps the runs quick. The extra sections follow [monitor].
std::string settings(const std::string& extra, const std::string& pause = "0.2") {
    return "[monitor]\nprogram = " BOARDMON_BINARY "\npause = " + pause + "\n" + extra;
}

// The EVENT of each recorded call, with "(again)" for a reminder.
std::string eventsOf(const std::vector<std::string>& calls) {
    std::string s;
    for (const std::string& c : calls) {
        // Each call is split on '|' into: the command's own argument, the board, the event, the
        // reminder flag, the time and the message. For the call "--from-test
        // motion|door|motion|0|…", a ends the first field, b ends "door", e ends "motion" and r
        // ends "0". The event is therefore "motion", with no "(again)".
        const std::size_t a = c.find('|');
        const std::size_t b = c.find('|', a + 1);
        const std::size_t e = c.find('|', b + 1);
        const std::size_t r = c.find('|', e + 1);
        s +=
            c.substr(b + 1, e - b - 1) + (c.substr(e + 1, r - e - 1) == "1" ? "(again)" : "") + " ";
    }
    return s;
}

TEST(BoardwatchE2E, ASessionTellsEachChangeOnceInOrder) {
    Board board({"--cycles", "oMMo.", "--once"});
    ConfDir conf;
    conf.answers("door", board.port());
    conf.write("boardwatch.conf",
               settings("[notify]\ncommand = " + conf.recorder() + " --from-test\n"));
    // With no player on PATH, the mute message is the same on every machine, which the checks on
    // calls[4] rely on.
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer});
    ASSERT_EQ(w.waitExit(30s), 0) << w.out << w.err;

    const std::vector<std::string> calls = conf.notified();
    // Seven events in order. This puts motion at index 2 and mute at index 4.
    EXPECT_EQ(eventsOf(calls), "connected armed motion alarm mute clear disarmed ");
    ASSERT_EQ(calls.size(), 7U);
    // The argument after the command's own, the board, the time with its offset, the message.
    const std::regex call(
        R"(--from-test motion\|door\|motion\|0\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\|the board reports motion)");
    EXPECT_TRUE(std::regex_match(calls[2], call)) << calls[2];
    EXPECT_NE(calls[4].find("|the alarm cannot sound: "), std::string::npos) << calls[4];
    EXPECT_NE(calls[4].find("aplay not found on PATH"), std::string::npos) << calls[4];

    // The same events as lines, each once, in the same order.
    const std::string port = std::to_string(board.port());
    const std::string expected = "door: connected: connected to 127.0.0.1:" + port +
                                 "\ndoor: armed: the switch is on: the board is armed\n"
                                 "door: motion: the board reports motion\n"
                                 "door: alarm: the alarm sound was started\n";
    // Standard output must begin with exactly these four lines, in this order.
    EXPECT_EQ(w.out.rfind(expected, 0), 0U) << w.out;
    EXPECT_EQ(count(w.out, "door: clear: "), 1U);
    EXPECT_EQ(count(w.out, "door: disarmed: the switch is off: the board is disarmed\n"), 1U);
    // The recorder succeeds and prints nothing, so there is no line about the notify command.
    EXPECT_EQ(count(w.out, "door: notify: "), 0U);
    EXPECT_EQ(w.err, "");
}

TEST(BoardwatchE2E, ABoardThatStaysDownIsToldOnceWithRemindersAndBackOnce) {
    // Nothing listens on this port yet, so every run is refused until the board below is started
    // on it.
    const int port = e2e::unusedPort();
    ConfDir conf;
    conf.answers("door", port);
    // Reminders every 0.6 s, runs every 0.2 s.
    conf.write("boardwatch.conf",
               settings("[notify]\nrepeat = 0.01\ncommand = " + conf.recorder() + "\n"));
    Watch w({"--config-dir", conf.path(), "door"}, {kNoPlayer});
    // Two reminders show the repeat timer working before the board comes up.
    ASSERT_TRUE(w.readUntil(
        [](const std::string& out) { return count(out, "door: unreachable: still ") >= 2; }, 20s))
        << w.out;
    EXPECT_EQ(count(w.out, "door: unreachable: cannot connect to 127.0.0.1:" +
                               std::to_string(port) + ": 10061 Connection refused\n"),
              1U)
        << w.out;
    {
        // The board lives in this scope so that boardwatch is stopped while it is still answering.
        Board board({"--cycles", "."}, "127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(w.readUntil(
            [](const std::string& out) { return count(out, "door: disarmed: ") > 0; }, 20s))
            << w.out;
        // Several more runs of a board that stays disarmed: nothing more is told.
        const std::string log = board.log();
        // Four accepts mean several more runs after the disarmed one, and none of them may tell
        // anything.
        ASSERT_TRUE(w.readUntil(
            [&](const std::string&) { return count(board.log(), "accept") >= 4; }, 20s));
        w.signal(SIGTERM);
        // A SIGTERM is a normal stop, so the exit status is 0.
        EXPECT_EQ(w.waitExit(10s), 0);
    }
    EXPECT_EQ(count(w.out, "door: connected: "), 1U) << w.out;
    EXPECT_EQ(count(w.out, "door: disarmed: "), 1U) << w.out;
    EXPECT_EQ(count(w.out, "door: unreachable: cannot"), 1U) << w.out;
    const std::string events = eventsOf(conf.notified());
    // The first event and two reminders come before anything else that was notified.
    EXPECT_EQ(events.rfind("unreachable unreachable(again) unreachable(again) ", 0), 0U) << events;
    EXPECT_NE(events.find("connected disarmed "), std::string::npos) << events;
    EXPECT_EQ(count(events, "connected"), 1U);
    // "unreachable(again) " does not contain "unreachable " because of the parenthesis, so this
    // counts only the first event.
    EXPECT_EQ(count(events, "unreachable "), 1U);
}

// A board that stays armed, supervised with a notify command that hangs (`command`), once
// boardmon and the notify command both run: the two children of boardwatch.
struct HangingNotify {
    // The constructor body runs after all members are built, so board.port() is ready here.
    explicit HangingNotify(const std::string& command) {
        conf.answers("door", board.port());
        conf.write("boardwatch.conf",
                   settings("[notify]\ncommand = " + conf.recorder(command) + "\n"));
        w = std::make_unique<Watch>(std::vector<std::string>{"--config-dir", conf.path(), "door"},
                                    std::vector<std::string>{kNoPlayer});
        // If "armed" never shows within 20 s, kids stays empty and each test's size assertion
        // fails.
        if (!w->readUntil([](const std::string& out) { return count(out, "door: armed") > 0; },
                          20s)) {
            return;
        }
        // This polls for up to 200 × 10 ms, about 2 s, until both children exist.
        for (int i = 0; i < 200 && kids.size() < 2; ++i) {
            kids = bwtest::childrenOf(w->pid());
            usleep(10000);
        }
    }

    // Thirty cycles keep the board running well past the setup and the signal.
    Board board{{"--cycles", "oooooooooooooooooooooooooooooo"}};
    ConfDir conf;
    std::unique_ptr<Watch> w;
    std::vector<pid_t> kids;
};

TEST(BoardwatchE2E, SigtermEndsBoardmonAndTheNotifyCommandAndLeavesNothing) {
    // Without exec, the shell stays as the parent of sleep, so the notify command's group holds at
    // least two processes.
    HangingNotify run("/bin/sleep 120");
    Watch& w = *run.w;
    // boardmon and the hanging notify command, each the leader of its own group.
    const std::vector<pid_t>& kids = run.kids;
    ASSERT_EQ(kids.size(), 2U) << w.out;
    std::vector<pid_t> all;
    for (const pid_t k : kids) {
        const std::vector<pid_t> members = bwtest::groupMembers(k);
        all.insert(all.end(), members.begin(), members.end());
    }
    EXPECT_GE(all.size(), 3U); // the notify command's sleep too
    const auto start = std::chrono::steady_clock::now();
    w.signal(SIGTERM);
    EXPECT_EQ(w.waitExit(15s), 0) << w.err;
    // Although sleep would last 120 s, SIGTERM must end everything within 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    for (const pid_t p : all) {
        EXPECT_FALSE(bwtest::alive(p)) << "left running: " << p;
    }
    for (const pid_t k : kids) {
        // Every process group left by a child must be empty.
        EXPECT_TRUE(bwtest::groupMembers(k).empty());
    }
    EXPECT_NE(w.out.find("door: warning: notify command for "), std::string::npos) << w.out;
}

TEST(BoardwatchE2E, AKilledBoardwatchTakesItsChildrenWithIt) {
    // With exec, the shell is replaced by sleep, so the notify command is one process whose death
    // can be polled.
    HangingNotify run("exec /bin/sleep 120");
    Watch& w = *run.w;
    const std::vector<pid_t>& kids = run.kids;
    ASSERT_EQ(kids.size(), 2U) << w.out;
    // SIGKILL leaves boardwatch no chance to end them: the system does, as each was started.
    w.signal(SIGKILL);
    // The expected status is 128 plus the signal number.
    EXPECT_EQ(w.waitExit(10s), 128 + SIGKILL);
    for (const pid_t k : kids) {
        bool gone = false;
        // This polls for up to 300 × 10 ms, about 3 s, for each child to die after its parent.
        for (int i = 0; i < 300 && !gone; ++i) {
            gone = !bwtest::alive(k);
            usleep(10000);
        }
        EXPECT_TRUE(gone) << "left running: " << k;
        // What they started in turn is the service manager's to end (its control group): here,
        // the test's.
        kill(-k, SIGKILL);
    }
}

TEST(BoardwatchE2E, AHangingNotifyCommandDoesNotSlowTheCycles) {
    // Motion and no motion by turns: an event every cycle, while the notify command hangs until
    // its time-out and the queue behind it overflows.
    Board board({"--cycles", "MoMoMoMo.", "--once"});
    ConfDir conf;
    conf.answers("door", board.port());
    // With a 3 s timeout and a queue of 2, the hanging command is killed and later events overflow
    // the queue.
    conf.write("boardwatch.conf", settings("[notify]\ntimeout = 3\nqueue = 2\ncommand = " +
                                           conf.recorder("/bin/sleep 120") + "\n"));
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer});
    EXPECT_EQ(w.waitExit(60s), 0) << w.out;
    std::vector<double> cycleEvents;
    for (const auto& [t, line] : w.lines) {
        if (line.rfind("door: motion: ", 0) == 0 || line.rfind("door: clear: ", 0) == 0 ||
            line.rfind("door: disarmed: ", 0) == 0) {
            cycleEvents.push_back(t);
        }
    }
    // Nine event lines give eight gaps, so dividing by 8 below gives the mean cycle time.
    ASSERT_EQ(cycleEvents.size(), 9U) << w.out;
    // A cycle is boardmon's 1 s pause and four answers held back 50 ms each.
    const double period = (cycleEvents.back() - cycleEvents.front()) / 8;
    EXPECT_LT(period, 1.6) << w.out;
    EXPECT_GT(period, 1.0);
    // "connected" is the first event, and so the first call of the command to hang and be killed.
    EXPECT_NE(w.out.find("door: warning: notify command for connected: " + conf.file("record.sh") +
                         " did not end within 3 s and was killed"),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find(" events were not given to it"), std::string::npos) << w.out;
}

TEST(BoardwatchE2E, TheTraceFileIsBoardmonsOutputByteForByte) {
    // Board bytes that a terminal would act on, then a line the board should not have sent.
    Board board({"--cycles", "ooo.", "--fault", "4:extra=\\x1b]0;pwned\\x07\\xff\\r"});
    // Running boardmon alone against the same board gives the output the trace file must equal.
    const e2e::Outcome alone = e2e::runMonitor(board.answers(), 30s, {kNoPlayer});
    ASSERT_NE(alone.out.find("tlk_getStr returned false"), std::string::npos) << alone.out;
    ConfDir conf;
    conf.answers("door", board.port());
    conf.write("boardwatch.conf", settings("[trace]\nfile = " + conf.path() + "/%n.trace\n"));
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer});
    // A bad answer ends the run as "lost", which has status 4, as in OnceStatus.
    EXPECT_EQ(w.waitExit(30s), 4) << w.out;
    EXPECT_EQ(e2e::fileText(conf.file("door.trace")), alone.out);
    // The event line shows the board's raw bytes escaped as \xHH, never as themselves.
    EXPECT_NE(w.out.find("door: lost: the connection was lost: bad answer to isSwitchOn: "
                         "\"\\x1B]0;pwned\\x07\\xFF\\x0D\"\n"),
              std::string::npos)
        << w.out;
}

TEST(BoardwatchE2E, TheTraceFileRotatesAtItsSizeKeepingOldFiles) {
    // Answers padded to nearly 4 KiB: long lines, many bytes, in a few cycles.
    std::vector<std::string> args = {"--cycles", "ooo."};
    // Nine answers padded to 4000 bytes make many bytes in a few cycles, so the trace rotates
    // several times.
    for (const char* when : {"2", "3", "4", "6", "7", "8", "10", "11", "12"}) {
        args.push_back("--fault");
        args.push_back(std::string(when) + ":bigline=4000");
    }
    Board board(args);
    ConfDir conf;
    conf.answers("door", board.port());
    conf.write("boardwatch.conf",
               settings("[trace]\nfile = " + conf.path() +
                        "/door.trace\nmax_size = 4K\nkeep = 3\njournal = yes\n"));
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer});
    EXPECT_EQ(w.waitExit(30s), 0) << w.err;
    std::string kept;
    // The files are read from oldest to newest, so their concatenation is the trace's tail in
    // order.
    for (const std::string name : {"door.trace.3", "door.trace.2", "door.trace.1", "door.trace"}) {
        const std::string text = e2e::fileText(conf.file(name));
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_LE(text.size(), 4096U) << name;
        // Every line is shorter than the limit: each file holds whole lines.
        EXPECT_EQ(text.substr(text.size() - std::min<std::size_t>(2, text.size())), "\r\n") << name;
        kept += text;
    }
    // With keep = 3, no fourth old file exists.
    EXPECT_EQ(access(conf.file("door.trace.4").c_str(), F_OK), -1);
    // The journal copy of the trace (escaped lines) holds every line; the files, its end.
    std::string journal;
    // Lines without the "door: " prefix are the journal's copy of the trace, rebuilt here with
    // CRLF endings.
    for (const auto& [t, line] : w.lines) {
        if (line.rfind("door: ", 0) != 0) {
            journal += line + "\r\n";
        }
    }
    EXPECT_GT(journal.size(), 36000U);
    ASSERT_GT(kept.size(), 8000U);
    // The journal holds more than 36000 bytes, while the files keep only the last part, at least
    // 8000. That part must equal the journal's tail.
    EXPECT_EQ(journal.substr(journal.size() - kept.size()), kept);
}

struct OnceCase {
    const char* name;
    // With boardArgs empty, the test points the answers file at an unused port, so the run is
    // refused.
    std::vector<std::string> boardArgs; // empty: nothing listens
    std::string program;                // empty: boardmon
    int status;
    // The test only requires this text to appear somewhere in standard output.
    std::string told; // a line boardwatch prints
};

// Lets gtest name each case by its name field in its output.
void PrintTo(const OnceCase& c, std::ostream* os) {
    *os << c.name;
}

class OnceStatus : public testing::TestWithParam<OnceCase> {};

TEST_P(OnceStatus, TellsHowTheRunEnded) {
    const OnceCase& c = GetParam();
    ConfDir conf;
    std::unique_ptr<Board> board;
    if (c.boardArgs.empty()) {
        conf.answers("door", e2e::unusedPort());
    } else {
        board = std::make_unique<Board>(c.boardArgs);
        conf.answers("door", board->port());
    }
    std::string program = c.program.empty() ? BOARDMON_BINARY : c.program;
    // "crash" stands for a script that sends SIGSEGV to itself, so boardwatch sees a run ended by
    // a signal.
    if (c.program == "crash") {
        conf.write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n", true);
        program = conf.file("crash.sh");
    }
    // No notify or trace section: only the exit status and the event line are checked.
    conf.write("boardwatch.conf", "[monitor]\nprogram = " + program + "\n");
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer});
    EXPECT_EQ(w.waitExit(30s), c.status) << w.out << w.err;
    EXPECT_NE(w.out.find(c.told), std::string::npos) << w.out;
}

// The exit statuses are 0 when disarmed, 3 when unreachable, 4 when lost and 5 when the program
// crashed.
INSTANTIATE_TEST_SUITE_P(
    BoardwatchE2E, OnceStatus,
    testing::Values(
        OnceCase{"Disarmed", {"--cycles", "o.", "--once"}, "", 0, "door: disarmed: "},
        OnceCase{"Unreachable", {}, "", 3, ": 10061 Connection refused\n"},
        OnceCase{"NoAnswer",
                 {"--cycles", "oo.", "--once", "--fault", "5:silent"},
                 "",
                 4,
                 "door: lost: the connection was lost: no answer to isSwitchOn within 1 s (10060 "
                 "Connection timed out)\n"},
        OnceCase{"Reset",
                 {"--cycles", "oo.", "--once", "--fault", "2:reset"},
                 "",
                 4,
                 "door: lost: the connection was lost: the connection was reset during "
                 "isMotionDetected (10054 Connection reset by peer)\n"},
        OnceCase{"ExitStatus",
                 {"--cycles", ".", "--once"},
                 "/bin/false",
                 5,
                 "door: crashed: boardmon ended with exit status 1\n"},
        OnceCase{"Signal",
                 {"--cycles", ".", "--once"},
                 "crash",
                 5,
                 "door: crashed: boardmon was ended by SIGSEGV\n"}));

TEST(BoardwatchE2E, SettingsErrorsStartNothing) {
    ConfDir conf;
    // The script leaves the file "started" behind if anything runs it, which the check at the end
    // relies on.
    conf.write("started.sh", "#!/bin/sh\ntouch '" + conf.file("started") + "'\n", true);
    conf.write("boardwatch.conf", "[monitor]\nprogram = " + conf.file("started.sh") +
                                      "\n[notify]\ncommand = " + conf.file("started.sh") +
                                      "\nrepeat = soon\n");
    conf.answers("door", 8888);
    Watch bad({"--config-dir", conf.path(), "door"});
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_EQ(bad.err, "boardwatch: " + conf.file("boardwatch.conf") +
                           ":5: [notify] repeat: \"soon\" is not a number of minutes (0 for no "
                           "reminders)\n");
    EXPECT_EQ(bad.out, "");

    conf.write("boardwatch.conf", "[monitor]\nprogram = " + conf.file("started.sh") + "\n");
    // The trailing space after the port is enough to reject it.
    conf.write("door.answers", "192.168.1.177\n8888 \n");
    // The "--config-dir=path" form is accepted too.
    Watch answers({"--config-dir=" + conf.path(), "--once", "door"});
    EXPECT_EQ(answers.waitExit(10s), 2);
    EXPECT_EQ(answers.err, "boardwatch: " + conf.file("door.answers") +
                               ":2: \"8888 \" is not a port number: boardmon would ask for the "
                               "port again\n");
    // Board "gate" has no answers file.
    Watch missing({"--config-dir", conf.path(), "gate"});
    EXPECT_EQ(missing.waitExit(10s), 2);
    EXPECT_EQ(missing.err, "boardwatch: " + conf.file("gate.answers") +
                               ": missing: it holds the board's address, then its port\n");
    // A missing directory is rejected even for --test-notify.
    Watch noDir({"--config-dir", conf.file("nothing"), "--test-notify", "door"});
    EXPECT_EQ(noDir.waitExit(10s), 2);
    EXPECT_EQ(noDir.err, "boardwatch: " + conf.file("nothing") + ": not a directory\n");
    // A board name with a path in it is rejected with status 2.
    Watch usage({"--config-dir", conf.path(), "../etc/passwd"});
    EXPECT_EQ(usage.waitExit(10s), 2);
    // Across every rejected start, the script never ran.
    EXPECT_EQ(access(conf.file("started").c_str(), F_OK), -1);
}

TEST(BoardwatchE2E, TestNotifySaysHowEachDestinationWent) {
    ConfDir conf;
    conf.write("boardwatch.conf", "[notify]\ncommand = " + conf.recorder() + "\n");
    Watch good({"--config-dir", conf.path(), "--test-notify", "door"});
    EXPECT_EQ(good.waitExit(10s), 0);
    EXPECT_NE(good.out.find("door: test: a test of boardwatch's notifications\n"),
              std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("boardwatch: event lines: printed on standard output\n"),
              std::string::npos);
    EXPECT_NE(good.out.find("boardwatch: notify command: ran " + conf.file("record.sh") +
                            ": exit status 0\n"),
              std::string::npos)
        << good.out;
    ASSERT_EQ(conf.notified().size(), 1U);
    // The test call has event "test" and reminder flag 0.
    EXPECT_EQ(conf.notified()[0].rfind("test|door|test|0|", 0), 0U);

    conf.write("boardwatch.conf",
               "[notify]\ncommand = " + conf.recorder("echo 'no mail \033[2J'; exit 3") + "\n");
    Watch failing({"--config-dir", conf.path(), "--test-notify", "door"});
    // A failing destination makes --test-notify exit with 1, and its output is shown with ESC
    // escaped as \x1B.
    EXPECT_EQ(failing.waitExit(10s), 1);
    EXPECT_NE(failing.out.find("door: notify: no mail \\x1B[2J\n"), std::string::npos)
        << failing.out;
    EXPECT_NE(failing.out.find("boardwatch: notify command: failed: " + conf.file("record.sh") +
                               " ended with exit status 3\n"),
              std::string::npos)
        << failing.out;
}

TEST(BoardwatchE2E, JournalLinesCarryTheirPriority) {
    Board board({"--cycles", "oMo.", "--fault", "1:delay=300"});
    ConfDir conf;
    conf.answers("door", board.port());
    conf.write("boardwatch.conf", settings("[trace]\njournal = yes\n"));
    Watch w({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer}, true);
    EXPECT_EQ(w.waitExit(30s), 0);
    const std::string port = std::to_string(board.port());
    // These are the journal's priorities: 5 (notice) for armed, motion and disarmed, 6 (info) for
    // connected and clear, and 7 (debug) for boardmon's trace lines.
    for (const char* line :
         {"<6>door: connected: connected to 127.0.0.1:", "<5>door: armed: ", "<5>door: motion: ",
          "<6>door: clear: ", "<5>door: disarmed: ", "<7>@isSwitchOn: returns 1\n",
          "<7>Enter Arduino IP Address: [127.0.0.1]: Enter the Arduino's TCP port[8888]:   "
          "HR_ResolvingBegin: 127.0.0.1:"}) {
        EXPECT_NE(("\n" + w.out).find(std::string("\n") + line), std::string::npos) << line << "\n"
                                                                                    << w.out;
    }
    for (const auto& [t, line] : w.lines) {
        // Every line must carry a one-digit "<n>" prefix.
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
    }
    // Not the journal (another descriptor's numbers): no priorities.
    Board again({"--cycles", ".", "--once"});
    conf.answers("door", again.port());
    // JOURNAL_STREAM names another descriptor, so output is plain: it starts with boardmon's first
    // prompt and has no prefixes.
    Watch plain({"--config-dir", conf.path(), "--once", "door"}, {kNoPlayer, "JOURNAL_STREAM=1:1"});
    EXPECT_EQ(plain.waitExit(30s), 0);
    EXPECT_EQ(plain.out.find("\n<"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.rfind("Enter Arduino", 0), 0U) << plain.out;
}

} // namespace
