#include "child.hpp"

#include "board_tracker.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bw {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        // Both are about boardwatch's own standard output and its own service: a child's output
        // is a pipe to boardwatch, and its messages to systemd would be taken for boardwatch's.
        bool replaced = name == "JOURNAL_STREAM=" || name == "NOTIFY_SOCKET=";
        for (const std::string& x : extra) {
            replaced = replaced || x.rfind(name, 0) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string startChild(const ChildSpec& spec, Child& child) {
    std::vector<char*> argv;
    for (const std::string& a : spec.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : spec.env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (devNull < 0 || pipe2(report, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (devNull >= 0) {
            close(devNull);
        }
        return why;
    }
    const int fds[3] = {spec.in >= 0 ? spec.in : devNull, spec.out >= 0 ? spec.out : devNull,
                        spec.err >= 0 ? spec.err : devNull};
    const pid_t parent = getpid();
    // vfork: the child borrows this process's memory until its exec, so starting it costs the
    // same whatever boardwatch's size (a fork copies the page tables of every thread's memory).
    // Until the exec the child makes system calls only, and touches nothing but its own locals.
    const pid_t pid = vfork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127); // boardwatch ended already
        }
        // Above the three standard descriptors first, so that one dup2 cannot undo another.
        int moved[3];
        for (int i = 0; i < 3; ++i) {
            moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        }
        for (int i = 0; i < 3; ++i) {
            dup2(moved[i], i);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        const int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    const int forkErr = errno;
    close(report[1]);
    close(devNull);
    if (pid < 0) {
        close(report[0]);
        return std::strerror(forkErr);
    }
    int execErr = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &execErr, sizeof execErr);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof execErr) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return spec.argv[0] + ": " + std::strerror(execErr);
    }
    child.pid = pid;
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return {};
}

void signalGroup(const Child& child, int sig) {
    if (child.pid > 0) {
        kill(-child.pid, sig);
    }
}

bool reapChild(Child& child, int& status) {
    if (child.pid <= 0) {
        return false;
    }
    pid_t r = 0;
    do {
        r = waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != child.pid) {
        return false;
    }
    child.pid = -1;
    if (child.pidfd >= 0) {
        close(child.pidfd);
        child.pidfd = -1;
    }
    return true;
}

int endChild(Child& child, std::chrono::milliseconds grace) {
    int status = 0;
    if (child.pid <= 0) {
        return status;
    }
    const pid_t group = child.pid;
    signalGroup(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!reapChild(child, status)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            signalGroup(child, SIGKILL);
            const pid_t pid = child.pid;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            child.pid = -1;
            if (child.pidfd >= 0) {
                close(child.pidfd);
                child.pidfd = -1;
            }
            break;
        }
        pollfd p{child.pidfd, POLLIN, 0};
        poll(&p, child.pidfd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    // Whatever the child started in its group goes with it.
    kill(-group, SIGKILL);
    return status;
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return signalName(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

} // namespace bw
