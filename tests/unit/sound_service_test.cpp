// The Linux sound service: the player is started with the mapped path, never waited for, and
// leaves no zombie behind; what keeps the alarm silent is said once.
#include "platform/platform.hpp"
#include "platform/sys_console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Children of this process: all of them, or only those that have ended but were not reaped.
int children(bool zombiesOnly) {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && (state == 'Z' || !zombiesOnly)) {
            ++zombies;
        }
    }
    closedir(proc);
    return zombies;
}

int zombieChildren() {
    return children(true);
}

// Standard error, pointed at a file while this lives: what the alarm says there.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        std::FILE* file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        file_ = file;
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const {
        std::string all;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
            if (n <= 0) {
                return all;
            }
            all.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST(SoundService, StartsThePlayerDetachedAndLeavesNoZombies) {
    ASSERT_TRUE(sys::processInit());
    char dir[] = "/tmp/boardmon-sound-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string calls = std::string(dir) + "/calls";
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", STANDIN_PLAYER_DIR ":/usr/bin:/bin", 1);
    setenv("STANDIN_PLAYER_LOG", calls.c_str(), 1);

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        plat::playWavAsync("c:/tmp/klaxon-short.wav");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("STANDIN_PLAYER_LOG");
    EXPECT_LT(took, std::chrono::seconds(2)); // five starts, no waiting for any of them

    std::string recorded;
    for (int i = 0; i < 300; ++i) {
        std::ifstream f(calls);
        std::getline(f, recorded, '\0');
        if (recorded.size() >= 5 * 25 && zombieChildren() == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += "-q /tmp/klaxon-short.wav\n";
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(zombieChildren(), 0);
    std::remove(calls.c_str());
    rmdir(dir);
}

// A player that starts and then fails, as aplay does on a machine without a sound card, is
// reaped as it ends and told at the next call, once per run.
TEST(SoundService, PlayerThatFailsIsToldAtTheNextCallOnce) {
    ASSERT_TRUE(sys::processInit());
    char dir[] = "/tmp/boardmon-failing-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/alarm.wav";
    std::ofstream(file) << "RIFF";
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", STANDIN_PLAYER_DIR ":/usr/bin:/bin", 1);
    setenv("STANDIN_PLAYER_STATUS", "1", 1);
    const StderrCapture err;
    plat::forgetAlarmTrouble();
    auto playAndLetEnd = [&file] {
        plat::playWavAsync(file);
        for (int i = 0; i < 300 && children(false) > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reaped; its reaper keeps the status right after.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };

    playAndLetEnd();
    EXPECT_EQ(err.text(), ""); // nothing is known when the player starts
    playAndLetEnd();
    const std::string said =
        "boardmon: the alarm cannot sound: aplay ended with exit status 1 (said once per run)\n";
    EXPECT_EQ(err.text(), said);
    playAndLetEnd();
    EXPECT_EQ(err.text(), said);
    EXPECT_EQ(zombieChildren(), 0);

    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("STANDIN_PLAYER_STATUS");
    plat::forgetAlarmTrouble();
    (void)sys::takePlayerFailure();
    std::remove(file.c_str());
    rmdir(dir);
}

// When the alarm cannot sound, one line on standard error says why, the first time in a run
// and never again, whatever happens later; the player is still started.
struct TroubleCase {
    const char* name;
    bool fileThere;
    bool playerOnPath;
    std::string said; // "FILE" stands for the alarm file's path
};

class AlarmTrouble : public testing::TestWithParam<TroubleCase> {};

TEST_P(AlarmTrouble, SaidOncePerRun) {
    const TroubleCase& c = GetParam();
    char dir[] = "/tmp/boardmon-trouble-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/alarm.wav";
    if (c.fileThere) {
        std::ofstream(file) << "RIFF";
    }
    const std::string calls = std::string(dir) + "/calls";
    const std::string oldPath = std::getenv("PATH");
    // An empty directory stands for a PATH without the player.
    setenv("PATH", c.playerOnPath ? STANDIN_PLAYER_DIR : dir, 1);
    setenv("STANDIN_PLAYER_LOG", calls.c_str(), 1);
    const StderrCapture err;
    plat::forgetAlarmTrouble();

    for (int i = 0; i < 3; ++i) {
        plat::playWavAsync(file);
    }
    std::string said = c.said;
    if (const std::size_t at = said.find("FILE"); at != std::string::npos) {
        said.replace(at, 4, file);
    }
    EXPECT_EQ(err.text(), said);

    // A problem met later in the same run is not told either.
    if (!said.empty()) {
        std::remove(file.c_str());
        setenv("PATH", dir, 1);
        plat::playWavAsync(file);
        EXPECT_EQ(err.text(), said);
    }
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("STANDIN_PLAYER_LOG");
    plat::forgetAlarmTrouble();

    if (c.playerOnPath) {
        // All three calls started the player, whether or not the file was there.
        std::string recorded;
        for (int i = 0; i < 300 && std::count(recorded.begin(), recorded.end(), '\n') < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream f(calls);
            recorded.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 3) << recorded;
    }
    std::remove(calls.c_str());
    std::remove(file.c_str());
    rmdir(dir);
}

void PrintTo(const TroubleCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Alarm, AlarmTrouble,
    testing::Values(
        TroubleCase{"all_there", true, true, ""},
        TroubleCase{"no_file", false, true,
                    "boardmon: the alarm cannot sound: FILE: No such file or directory (said "
                    "once per run)\n"},
        TroubleCase{"no_player", true, false,
                    "boardmon: the alarm cannot sound: aplay not found on PATH (said once per "
                    "run)\n"},
        TroubleCase{"neither", false, false,
                    "boardmon: the alarm cannot sound: FILE: No such file or directory; aplay "
                    "not found on PATH (said once per run)\n"}),
    [](const testing::TestParamInfo<TroubleCase>& info) { return std::string(info.param.name); });

} // namespace
