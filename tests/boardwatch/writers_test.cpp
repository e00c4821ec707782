// The writers that must never hold up the supervisor: standard output that nobody reads, and
// the trace file's rotation and failures.
#include "stdout_log.hpp"
#include "trace_file.hpp"

#include "harness.hpp"
#include "watch_harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace bw;
using namespace std::chrono_literals;

struct Lines : Log {
    std::mutex mu;
    std::vector<std::string> got;
    void line(int, std::string_view text) override {
        std::lock_guard lock(mu);
        got.emplace_back(text);
    }
};

// Starts reading the pipe p only now, lets `log` finish, and returns all that came out.
std::string finishReading(StdoutLog& log, const int p[2]) {
    std::string out;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(log.finish(std::chrono::steady_clock::now() + 10s));
    close(p[1]);
    reader.join();
    return out;
}

TEST(BoardwatchWriters, StdoutThatNobodyReadsDropsAndSaysSo) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    {
        StdoutLog log("door", false, p[1], 64 * 1024);
        // Far more than the pipe and the buffer hold: every call returns, none waits.
        const std::string text(1000, 'x');
        for (int i = 0; i < 1000; ++i) {
            log.line(5, text);
        }
        log.line(4, "door: lost: after the flood");
        const std::string out = finishReading(log, p);
        // Every line is either written or counted in the warning.
        const std::size_t written =
            bwtest::count(out, text + "\n") + bwtest::count(out, "door: lost: after the flood\n");
        EXPECT_LT(written, 1000U);
        EXPECT_GT(written, 10U);
        const std::string said = "door: warning: ";
        const std::size_t at = out.find(said);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.substr(out.find(' ', at + said.size())),
                  " lines could not be written to standard output in time and were left out\n");
        EXPECT_EQ(std::stoul(out.substr(at + said.size())) + written, 1001U);
    }
    close(p[0]);
}

TEST(BoardwatchWriters, TraceLinesNeverCrowdOutEvents) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    StdoutLog log("door", true, p[1], 64 * 1024);
    for (int i = 0; i < 2000; ++i) {
        log.line(7, std::string(100, 't'));
    }
    log.line(5, "door: motion: the board reports motion");
    const std::string out = finishReading(log, p);
    close(p[0]);
    EXPECT_NE(out.find("\n<5>door: motion: the board reports motion\n"), std::string::npos);
    EXPECT_EQ(out.rfind("<7>", 0), 0U);
}

TEST(BoardwatchWriters, TraceFileRotatesAtLineEnds) {
    bwtest::ConfDir dir;
    Lines log;
    const std::string path = dir.file("t.trace");
    std::string all;
    {
        TraceFile trace(path, 4096, 2, "door", log);
        for (int i = 0; i < 300; ++i) {
            // Lines of 30 to 60 bytes, written in pieces that cut them anywhere.
            const std::string line =
                "line " + std::to_string(i) + std::string(25 + i % 30, '.') + "\r\n";
            all += line;
            trace.write(std::string_view(line).substr(0, 7));
            trace.write(std::string_view(line).substr(7));
        }
        EXPECT_TRUE(trace.finish(std::chrono::steady_clock::now() + 10s));
    }
    std::string kept;
    for (const std::string name : {"t.trace.2", "t.trace.1", "t.trace"}) {
        const std::string text = e2e::fileText(dir.file(name));
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_LE(text.size(), 4096U);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
        kept += text;
    }
    EXPECT_EQ(access(dir.file("t.trace.3").c_str(), F_OK), -1);
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
    EXPECT_EQ(all[all.size() - kept.size() - 1], '\n');
    EXPECT_TRUE(log.got.empty());
}

TEST(BoardwatchWriters, TraceFileThatCannotBeWrittenIsSaidOnceAndCounted) {
    Lines log;
    {
        TraceFile trace("/nonexistent/dir/t.trace", 1 << 20, 1, "door", log);
        // A second's trace at a time for a minute: the loss is said at once, then added up
        // and said at the end, not once a second.
        for (int i = 0; i < 60; ++i) {
            trace.write("abc\r\n");
            trace.write("def\r\n");
            std::this_thread::sleep_for(2ms);
        }
        trace.finish(std::chrono::steady_clock::now() + 10s);
    }
    ASSERT_GE(log.got.size(), 2U);
    EXPECT_LE(log.got.size(), 3U);
    std::size_t missing = 0;
    for (const std::string& line : log.got) {
        const std::size_t at = line.find(": ", line.find("t.trace"));
        if (line.find("could not be written") != std::string::npos) {
            missing += std::stoul(line.substr(at + 2));
        }
    }
    EXPECT_EQ(missing, 60U * 10U);
    EXPECT_EQ(log.got[0], "door: warning: trace file /nonexistent/dir/t.trace: cannot open: No "
                          "such file or directory");
    EXPECT_EQ(bwtest::count(log.got[0] + log.got.back(), "cannot open"), 1U);
    EXPECT_NE(
        log.got.back().find("bytes of boardmon's output could not be written and are missing"),
        std::string::npos);
}

} // namespace
