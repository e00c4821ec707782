// What the operator's machine offers, on Linux and other POSIX systems: the terminal, the file
// system's paths and the alarm's player.
#include "../sys_console.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#ifndef BOARDMON_WAV_PLAYER
#define BOARDMON_WAV_PLAYER "aplay"
#endif

extern char** environ;

namespace sys {
namespace {

bool isExecutableFile(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

// Looks for the player where posix_spawnp will: a name with a slash as it stands, any other in
// the directories of PATH (the system's default list when PATH is not set; an empty entry is
// the current directory).
bool playerFound(const std::string& player) {
    if (player.find('/') != std::string::npos) {
        return isExecutableFile(player);
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        const std::string_view dir =
            std::string_view(path).substr(from, colon == std::string::npos ? colon : colon - from);
        // Built by appending: GCC 12 warns falsely (-Wrestrict) about dir + "/" + player.
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += player;
        if (isExecutableFile(candidate)) {
            return true;
        }
        if (colon == std::string::npos) {
            return false;
        }
        from = colon + 1;
    }
}

// The wait status of the last player that failed, or kNoFailure. Written by the reaper threads,
// taken by the monitor's thread; a plain atomic, so that nothing needs destroying at exit while
// a reaper may still be waiting.
constexpr int kNoFailure = -1;
std::atomic<int> playerFailure{kNoFailure};

// Waits for one player and remembers a failure. A player that cannot open the sound card
// (`aplay: audio open error`) ends with status 1 within milliseconds, and its messages went to
// /dev/null: this is the only way the monitor hears of it.
void reapPlayer(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        playerFailure.store(status);
    }
}

} // namespace

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string localPath(const std::string& path) {
    // No drive letters here: "c:/tmp/x.wav" is "/tmp/x.wav".
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        return path.substr(2);
    }
    return path;
}

void playWav(const std::string& path) {
    std::string file = localPath(path);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // The player must not write into the trace nor read the operator's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The player gets the signal actions a program expects, not the ones boardmon set for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    char player[] = BOARDMON_WAV_PLAYER;
    char quiet[] = "-q";
    char* argv[] = {player, quiet, file.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, player, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return;
    }
    // Reaped in the background, never waited for here: the monitor's cycle goes on at once.
    try {
        std::thread(reapPlayer, pid).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the player stays a zombie until the run ends, and how it went
        // is not known. The sound itself is not affected.
    }
}

std::string takePlayerFailure() {
    const int status = playerFailure.exchange(kNoFailure);
    if (status == kNoFailure) {
        return {};
    }
    const std::string player = BOARDMON_WAV_PLAYER;
    if (WIFSIGNALED(status)) {
        return player + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return player + " ended with exit status " + std::to_string(WEXITSTATUS(status));
}

std::string alarmTrouble(const std::string& path) {
    std::string trouble;
    const std::string file = localPath(path);
    if (::access(file.c_str(), R_OK) != 0) {
        trouble = file + ": " + std::strerror(errno);
    }
    const std::string player = BOARDMON_WAV_PLAYER;
    if (!playerFound(player)) {
        trouble += (trouble.empty() ? "" : "; ") + player + " not found on PATH";
    }
    return trouble;
}

} // namespace sys
