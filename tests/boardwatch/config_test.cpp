// The answers file and the settings files: what is accepted, and the one message that names
// the file, the line and the key of what is not.
#include "config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using namespace bw;

// An accepted text pairs with an empty error; a rejected one pairs with its exact message.
struct AnswersCase {
    const char* text;
    const char* error; // the whole message; "" when accepted
};

TEST(BoardwatchAnswersFile, Table) {
    // The accepted rows show that CRLF ends, a missing last line end and trailing blank lines all
    // pass. A port line starting with a blank, $ or + is also accepted. Rejections give the
    // 1-based line and say what boardmon would do with the text. 2147483648, one past the largest
    // 32-bit signed value, counts as not a number at all, while 70000 and 0 are numbers outside 1
    // to 65535. A lone CR, and a control byte inside the port, count as control characters.
    const AnswersCase cases[] = {
        {"192.168.1.177\n8888\n", ""},
        {"192.168.1.177\r\n8888\r\n", ""},
        {"board.local\n8888", ""},
        {"10.0.0.2\n $22B8\n\n\n", ""},
        {"10.0.0.2\n+8888\n", ""},
        {"", "d.answers: empty: it holds the board's address, then its port"},
        {"\n8888\n", "d.answers:1: no address: boardmon would take 127.0.0.1"},
        {"  \n8888\n", "d.answers:1: no address: boardmon would take 127.0.0.1"},
        {" 10.0.0.2\n8888\n", "d.answers:1: blanks around the address"},
        {"# door\n10.0.0.2\n8888\n",
         "d.answers:1: a comment line: the file holds only the address, then the port"},
        {"10.0.0.2\n; port\n",
         "d.answers:2: a comment line: the file holds only the address, then the port"},
        {"10.0.0.2\n", "d.answers:2: no port: boardmon would take 8888"},
        {"10.0.0.2\n\n8888\n",
         "d.answers:3: more than two lines: the file holds the address, then the port"},
        {"10.0.0.2\n8888 \n",
         "d.answers:2: \"8888 \" is not a port number: boardmon would ask for the port again"},
        {"10.0.0.2\nhttp\n",
         "d.answers:2: \"http\" is not a port number: boardmon would ask for the port again"},
        {"10.0.0.2\n2147483648\n", "d.answers:2: \"2147483648\" is not a port number: boardmon "
                                   "would ask for the port again"},
        {"10.0.0.2\n70000\n", "d.answers:2: \"70000\" is not a TCP port (1 to 65535)"},
        {"10.0.0.2\n0\n", "d.answers:2: \"0\" is not a TCP port (1 to 65535)"},
        {"10.0.0.2\n8888\nextra\n",
         "d.answers:3: more than two lines: the file holds the address, then the port"},
        {"10.0.0.2\r8888\n",
         "d.answers:1: a control character: boardmon would read the answers differently"},
        {"10.0.0.2\n88\x1a"
         "88\n",
         "d.answers:2: a control character: boardmon would read the answers differently"},
    };
    // A row passes either by being accepted with "" expected, or by throwing ConfigError with
    // exactly the expected text. Any other exception type escapes and fails the test.
    for (const AnswersCase& c : cases) {
        try {
            const Answers a = checkAnswers(c.text, "d.answers");
            EXPECT_STREQ(c.error, "") << "accepted: " << c.text;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << "for: " << c.text;
        }
    }
}

TEST(BoardwatchAnswersFile, BoardmonIsGivenExactlyTheTwoLines) {
    // input() gives the two lines with plain LF ends and drops the trailing blank lines, but keeps
    // the port line's leading blank as it is.
    EXPECT_EQ(checkAnswers("10.0.0.2\r\n $22B8\r\n\r\n", "f").input(), "10.0.0.2\n $22B8\n");
}

TEST(BoardwatchAnswersFile, MissingFileIsNamed) {
    try {
        // A missing file has no line to point at, so the error's line is 0 and the message names
        // only the path.
        readAnswers("/nonexistent/door.answers");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "/nonexistent/door.answers: missing: it holds the board's address, then its port");
        EXPECT_EQ(e.line, 0);
    }
}

TEST(BoardwatchName, Table) {
    // The accepted names show that dots, dashes, underscores and @ may appear inside a name. The
    // rejected ones are empty, start with a dot, hold a slash, a blank or a line end, or are very
    // long.
    for (const char* good : {"door", "a", "front-door_2.local", "door@home"}) {
        EXPECT_EQ(badBoardName(good), "") << good;
    }
    for (const char* bad : {"", ".hidden", "a/b", "../x", "with space", "x\n",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        EXPECT_NE(badBoardName(bad), "") << bad;
    }
}

// Settings from one or two texts, as boardwatch.conf and door.conf.
Settings settingsFrom(const std::string& common, const std::string& board = "") {
    // Both texts fill one RawSettings, the board's file second, so its values override. Each file
    // name is what error messages and a value's recorded origin report.
    RawSettings raw;
    parseSettings(common, "boardwatch.conf", raw);
    parseSettings(board, "door.conf", raw);
    return checkSettings(raw, "door");
}

TEST(BoardwatchSettings, DefaultsWhenNothingIsSet) {
    // Every default is pinned here. For example, maxSize 10U << 20 is 10 × 1048576 bytes, and with
    // no [mqtt] section, mqtt stays empty.
    const Settings s = settingsFrom("");
    EXPECT_EQ(s.program, "/usr/bin/boardmon");
    EXPECT_EQ(s.pause, std::chrono::seconds(10));
    EXPECT_EQ(s.traceFile, "");
    EXPECT_EQ(s.maxSize, 10U << 20);
    EXPECT_EQ(s.keep, 5);
    EXPECT_FALSE(s.traceJournal);
    EXPECT_TRUE(s.notifyCommand.empty());
    EXPECT_EQ(s.notifyTimeout, std::chrono::seconds(30));
    EXPECT_EQ(s.repeat, std::chrono::minutes(60));
    EXPECT_EQ(s.queue, 100U);
    EXPECT_FALSE(s.mqtt.has_value());
}

TEST(BoardwatchSettings, EveryKeyReadAndTheBoardsFileOverrides) {
    // The common text sets every key; the board text overrides pause and file and adds [mqtt].
    // Pause and timeout take fractions, so 0.5 becomes 500 ms. Text after ; is a comment, and Yes
    // counts as yes. The command splits on runs of blanks. In file, %% becomes % and %n becomes
    // the board's name, giving 100%-door.
    const Settings s = settingsFrom("[monitor]\nprogram = /bin/sh\npause = 2.5\n"
                                    "[trace]\nfile = /var/log/boardmon/%n.trace ; a comment\n"
                                    "max_size = 64K\nkeep = 0\njournal = Yes\n"
                                    "# comment\n[notify]\ncommand = /bin/echo  -n  x\n"
                                    "timeout = 0.5\nrepeat = 0\nqueue = 7\n",
                                    "[monitor]\npause = 0\n[trace]\nfile = 100%%-%n\n"
                                    "[mqtt]\nhost = broker\n");
    EXPECT_EQ(s.program, "/bin/sh");
    EXPECT_EQ(s.pause, std::chrono::milliseconds(0));
    EXPECT_EQ(s.traceFile, "100%-door");
    EXPECT_EQ(s.maxSize, 64U << 10);
    EXPECT_EQ(s.keep, 0);
    EXPECT_TRUE(s.traceJournal);
    EXPECT_EQ(s.notifyCommand, (std::vector<std::string>{"/bin/echo", "-n", "x"}));
    EXPECT_EQ(s.notifyTimeout, std::chrono::milliseconds(500));
    EXPECT_EQ(s.repeat, std::chrono::milliseconds(0));
    EXPECT_EQ(s.queue, 7U);
    ASSERT_TRUE(s.mqtt.has_value());
    // mqtt values are kept raw along with their origin: host comes from the sixth line of
    // door.conf, counting its section line.
    EXPECT_EQ(s.mqtt->at("host").value, "broker");
    EXPECT_EQ(s.mqtt->at("host").file, "door.conf");
    EXPECT_EQ(s.mqtt->at("host").line, 6);
}

TEST(BoardwatchSettings, AnEmptyMqttSectionIsStillThere) {
    // A section header alone is enough for mqtt to be present, even with no keys under it.
    EXPECT_TRUE(settingsFrom("[mqtt]\n").mqtt.has_value());
}

struct BadCase {
    std::string common;
    std::string board;
    std::string error;
};

TEST(BoardwatchSettings, BadFilesKeysAndValues) {
    // The second line is 8 + 300 = 308 bytes, past the 198-byte limit.
    const std::string longLine = "[trace]\nfile = /" + std::string(300, 'x') + "\n";
    const BadCase cases[] = {
        {"[monitor]\npause = 10s\n", "",
         "boardwatch.conf:2: [monitor] pause: \"10s\" is not a number of seconds from 0 to 3600"},
        {"", "[monitor]\n\npause = 3601\n",
         "door.conf:3: [monitor] pause: \"3601\" is not a number of seconds from 0 to 3600"},
        {"[monitor]\nprogram = boardmon\n", "",
         "boardwatch.conf:2: [monitor] program: not an absolute path: \"boardmon\""},
        {"[monitor]\nprogram = /nonexistent/boardmon\n", "",
         "boardwatch.conf:2: [monitor] program: /nonexistent/boardmon: No such file or directory"},
        {"[monitor]\nprogrm = /bin/sh\n", "", "boardwatch.conf:2: [monitor] progrm: unknown key"},
        {"[monitr]\n", "", "boardwatch.conf:1: [monitr]: unknown section"},
        {"pause = 1\n", "", "boardwatch.conf:1: [] pause: unknown key"},
        {"[trace]\nmax_size = 1K\n", "",
         "boardwatch.conf:2: [trace] max_size: \"1K\" is out of range: at least 4K, at most 1024G"},
        {"[trace]\nmax_size = 10MB\n", "",
         "boardwatch.conf:2: [trace] max_size: \"10MB\" is not a size (bytes, or with K, M or G)"},
        {"[trace]\nkeep = -1\n", "",
         "boardwatch.conf:2: [trace] keep: \"-1\" is not a number of files from 0 to 1000"},
        {"[trace]\njournal = maybe\n", "",
         "boardwatch.conf:2: [trace] journal: \"maybe\" is not yes or no"},
        {"[trace]\nfile = /x/%d.trace\n", "",
         "boardwatch.conf:2: [trace] file: only %n (the board's name) and %% may follow a %"},
        {"[notify]\ncommand = mail -s x\n", "",
         "boardwatch.conf:2: [notify] command: not an absolute path: \"mail\""},
        {"[notify]\ntimeout = 0\n", "",
         "boardwatch.conf:2: [notify] timeout: \"0\" is not a number of seconds above 0, at most "
         "3600"},
        {"[notify]\nrepeat = often\n", "",
         "boardwatch.conf:2: [notify] repeat: \"often\" is not a number of minutes (0 for no "
         "reminders)"},
        {"[notify]\nqueue = 0\n", "",
         "boardwatch.conf:2: [notify] queue: \"0\" is not a number of events from 1 to 999999"},
        {"[notify]\nqueue = 5\nqueue = 6\n", "",
         "boardwatch.conf:3: [notify] queue: set twice in this file (an indented line continues "
         "the line above)"},
        {"[notify]\nthis is not a setting\n", "",
         "boardwatch.conf:2: not a [section], a key = value or a comment"},
        {longLine, "", "boardwatch.conf:2: line longer than 198 bytes"},
        {std::string("[trace]\nfile = a\0b\n", 19), "",
         "boardwatch.conf:2: a NUL byte: not a text file"},
    };
    for (const BadCase& c : cases) {
        // ADD_FAILURE rather than FAIL, so an accepted row is recorded and the loop goes on to the
        // rest.
        try {
            settingsFrom(c.common, c.board);
            ADD_FAILURE() << "accepted: " << c.common << c.board;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(BoardwatchSettings, FilesReadFromTheDirectory) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char dir[] = "/tmp/bw-conf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    std::ofstream(d + "/boardwatch.conf") << "[notify]\nrepeat = 5\n";
    std::ofstream(d + "/door.conf") << "[notify]\nrepeat = 1\n";
    // door takes its own file over the common one; gate has no file of its own and gets the common
    // 5 minutes.
    EXPECT_EQ(loadSettings(d, "door").repeat, std::chrono::minutes(1));
    EXPECT_EQ(loadSettings(d, "gate").repeat, std::chrono::minutes(5));
    std::remove((d + "/boardwatch.conf").c_str());
    std::remove((d + "/door.conf").c_str());
    // With both files gone, loading still succeeds and gives the 60-minute default, so a missing
    // settings file is not an error.
    EXPECT_EQ(loadSettings(d, "door").repeat, std::chrono::minutes(60));
    // rmdir works only on an empty directory, which the removals above leave behind.
    rmdir(dir);
}

} // namespace
