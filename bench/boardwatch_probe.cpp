// The notify command of bench_boardwatch: appends the wall-clock time at which it started, in
// nanoseconds, with $BOARD and $EVENT, to the file named by its first argument. Kept to plain
// system calls so that its own start costs little.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (argc < 2) {
        return 2;
    }
    const char* board = std::getenv("BOARD");
    const char* event = std::getenv("EVENT");
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%lld %s %s\n",
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec,
                                board != nullptr ? board : "-", event != nullptr ? event : "-");
    const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || n <= 0 || write(fd, line, static_cast<std::size_t>(n)) != n) {
        return 1;
    }
    close(fd);
    return 0;
}
