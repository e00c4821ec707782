// Starting and ending the programs boardwatch runs (boardmon, the notify command): each in a
// process group of its own, so that ending it ends whatever it started, and each killed by the
// system if boardwatch itself is killed.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bw {

struct ChildSpec {
    std::vector<std::string> argv;
    std::vector<std::string> env; // the whole environment, "NAME=value"
    int in = -1;                  // becomes standard input; -1: /dev/null
    int out = -1;                 // standard output; -1: /dev/null
    int err = -1;                 // standard error; -1: /dev/null
};

struct Child {
    pid_t pid = -1;
    int pidfd = -1; // readable when the child has ended
};

// Starts the child. Returns "" and fills `child`, or says why it could not be started (the
// program missing, not executable, ...).
std::string startChild(const ChildSpec& spec, Child& child);

// Sends `sig` to the child's whole process group.
void signalGroup(const Child& child, int sig);

// Reaps the child if it has ended: true with its wait status in `status`.
bool reapChild(Child& child, int& status);

// Ends the child's group (SIGTERM, then SIGKILL after `grace`) and reaps the child; returns its
// wait status.
int endChild(Child& child, std::chrono::milliseconds grace);

// "exit status 3", "signal SIGKILL".
std::string describeWaitStatus(int status);

// The process's environment for a child: `extra` ("NAME=value") added, replacing the same
// names, and without JOURNAL_STREAM and NOTIFY_SOCKET.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

} // namespace bw
