/*
 * Implements the scripted system layer: the sysfake builders make Incoming and SendStep entries,
 * and the sys primitives read and consume them from the one State that state() returns. Incoming
 * bytes move from the incoming script into the buffered string, through takeWaiting for leading
 * Waiting steps or through waitReadable for an Arrives step. recv drains that buffer before it
 * looks at the script head. Socket calls accept only the handle that create handed out, so create
 * must come first, and close clears the handle. The console, clock and sound primitives record
 * what they are given in State for tests to read back.
 */
#include "sys_fake.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sysfake {

namespace {

using Kind = Incoming::Kind;

// Throws for kNoHandle or any handle other than the open one, so after close every socket call
// throws.
void checkHandle(sys::Handle h, const char* what) {
    if (h == sys::kNoHandle || h != state().openHandle) {
        throw Misuse(std::string(what) + " on a handle that is not open");
    }
}

// Waiting bytes at the head of the script are in the receive buffer by now.
void takeWaiting() {
    State& s = state();
    // Takes only the leading run of Waiting steps; a Waiting step behind an Arrives stays until
    // that Arrives is consumed.
    while (!s.incoming.empty() && s.incoming.front().kind == Kind::Waiting) {
        s.buffered += s.incoming.front().bytes;
        s.incoming.pop_front();
    }
}

bool headIs(Kind kind) {
    const State& s = state();
    return !s.incoming.empty() && s.incoming.front().kind == kind;
}

} // namespace

Incoming waiting(std::string bytes) {
    return {Kind::Waiting, std::move(bytes)};
}
Incoming arrives(std::string bytes) {
    return {Kind::Arrives, std::move(bytes)};
}
Incoming timeOut() {
    return {Kind::TimeOut, {}};
}
Incoming peerClosed() {
    return {Kind::PeerClosed, {}};
}
// The claimed count goes into perRead, which bytesWaiting reports while nothing is buffered.
Incoming recvFails(int code, std::size_t claimsWaiting) {
    return {Kind::RecvFails, {}, code, claimsWaiting};
}
Incoming waitFails(int code) {
    return {Kind::WaitFails, {}, code};
}
Incoming endless(std::size_t perRead) {
    return {Kind::Endless, {}, 0, perRead};
}

SendStep sendAccepts(std::size_t bytes) {
    return {0, bytes};
}
SendStep sendFails(int code) {
    return {code, 0};
}

State& state() {
    // A function-local static: one instance for the whole process, built on the first call.
    static State instance;
    return instance;
}

void reset() {
    // Assigning a fresh State also clears openHandle and sets nextHandle back to 3, so handle
    // numbers repeat from test to test.
    state() = State{};
}

void script(std::initializer_list<Incoming> steps) {
    // Steps go after any already scripted, so repeated calls build one script in order.
    state().incoming.insert(state().incoming.end(), steps.begin(), steps.end());
}

} // namespace sysfake

namespace sys {

using sysfake::Incoming;
using sysfake::state;
using Kind = Incoming::Kind;

bool processInit() {
    return state().socketLibraryStarts;
}

void exit(int status) {
    throw sysfake::Exited{status};
}

const char* writeStdout(const char* data, std::size_t len) {
    if (state().stdoutError != nullptr) {
        return state().stdoutError;
    }
    const std::string_view failsOn = state().stdoutFailsOn;
    // Matches by prefix: with "  HR_Error" set, a write of "  HR_Error: x" fails, but the shorter
    // write "  HR" succeeds. A failing write appends nothing.
    if (!failsOn.empty() && std::string_view(data, len).substr(0, failsOn.size()) == failsOn) {
        return "console gone";
    }
    state().stdoutData.append(data, len);
    return nullptr;
}

const char* writeStderr(const char* data, std::size_t len) {
    state().stderrData.append(data, len);
    return nullptr;
}

std::ptrdiff_t readStdin(char* buf, std::size_t cap, const char** error) {
    sysfake::State& s = state();
    if (s.stdinError != nullptr) {
        *error = s.stdinError;
        return -1;
    }
    // stdinPos never passes the data's size, so at the end n is 0 and reads as end of input.
    const std::size_t n = std::min(cap, s.stdinData.size() - s.stdinPos);
    std::memcpy(buf, s.stdinData.data() + s.stdinPos, n);
    s.stdinPos += n;
    return static_cast<std::ptrdiff_t>(n);
}

std::int64_t localTimeMs() {
    sysfake::State& s = state();
    // Queued readings win, one per call; once they run out, the clock moved by sleeps answers.
    if (!s.clockReads.empty()) {
        const std::int64_t reading = s.clockReads.front();
        s.clockReads.pop_front();
        return reading;
    }
    return s.clockMs;
}

void sleepMs(std::uint32_t ms) {
    state().sleeps.push_back(ms);
    // From 0 with no queued readings, sleeps of 100 and 250 make later readings 350.
    state().clockMs += ms;
}

void playWav(const std::string& path) {
    state().played.push_back(path);
}

// The scripted standard output is a file, never a terminal; paths stay as written.
bool stdoutIsTerminal() {
    return false;
}

std::string localPath(const std::string& path) {
    return path;
}

std::string alarmTrouble(const std::string&) {
    return state().alarmTrouble;
}

std::string takePlayerFailure() {
    return {};
}

int resolveHost(const std::string& host, std::uint16_t port, Endpoint& out) {
    sysfake::State& s = state();
    s.calls.push_back("resolve " + host + " " + std::to_string(port));
    if (s.resolveResult != 0) {
        return s.resolveResult;
    }
    out.ipv6 = s.resolvedIpv6;
    out.text = s.resolvedText;
    // 28 and 16 are the sizes of sockaddr_in6 and sockaddr_in.
    out.addrLen = s.resolvedIpv6 ? 28 : 16;
    return 0;
}

int lookupService(const std::string& name, std::uint16_t& port) {
    const auto found = state().services.find(name);
    if (found == state().services.end()) {
        // An unknown name returns 10022 and leaves port as it was.
        return 10022;
    }
    port = found->second;
    return 0;
}

int create(bool ipv6, Handle& out) {
    sysfake::State& s = state();
    s.calls.push_back(ipv6 ? "create IPv6" : "create IPv4");
    // The scripted failure is checked first, so a failing create never throws Misuse and opens
    // nothing.
    if (s.createResult != 0) {
        return s.createResult;
    }
    if (s.openHandle != kNoHandle) {
        throw sysfake::Misuse("a second socket while one is open");
    }
    s.openHandle = s.nextHandle++;
    out = s.openHandle;
    return 0;
}

int connect(Handle h, const Endpoint& /*ep*/) {
    sysfake::checkHandle(h, "connect");
    state().calls.push_back("connect");
    return state().connectResult;
}

int send(Handle h, const char* data, std::size_t len, std::size_t& sent) {
    sysfake::checkHandle(h, "send");
    sysfake::State& s = state();
    s.sendSizes.push_back(len);
    // With no send steps queued, the whole length is accepted.
    sent = len;
    if (!s.sends.empty()) {
        const sysfake::SendStep step = s.sends.front();
        s.sends.pop_front();
        if (step.code != 0) {
            sent = 0;
            return step.code;
        }
        // Example: len 10 with accept 4 gives sent 4; only those 4 bytes join s.sent, and the call
        // still returns 0.
        sent = std::min(len, step.accept);
    }
    s.sent.append(data, sent);
    return 0;
}

int waitReadable(Handle h, int timeoutMs, bool& readable) {
    sysfake::checkHandle(h, "wait");
    sysfake::State& s = state();
    s.waitTimeouts.push_back(timeoutMs);
    sysfake::takeWaiting();
    readable = true;
    // Buffered bytes, or an empty script, decide without consuming a step; an empty script with
    // nothing buffered reads as a time-out.
    if (!s.buffered.empty() || s.incoming.empty()) {
        readable = !s.buffered.empty();
        return 0;
    }
    Incoming& head = s.incoming.front();
    switch (head.kind) {
    case Kind::Arrives:
        s.buffered += head.bytes;
        s.incoming.pop_front();
        return 0;
    case Kind::TimeOut:
        readable = false;
        s.incoming.pop_front();
        return 0;
    case Kind::WaitFails: {
        const int code = head.code;
        readable = false;
        s.incoming.pop_front();
        return code;
    }
    // These steps are left in place and the socket reads as readable, so the next receive meets
    // them.
    case Kind::Waiting:
    case Kind::PeerClosed:
    case Kind::RecvFails:
    case Kind::Endless:
        return 0;
    }
    return 0;
}

int bytesWaiting(Handle h, std::size_t& count) {
    sysfake::checkHandle(h, "bytesWaiting");
    sysfake::takeWaiting();
    count = state().buffered.size();
    // With an empty buffer, an Endless or RecvFails head shows its perRead as waiting, e.g. 512
    // for endless(512).
    if (count == 0 && (sysfake::headIs(Kind::Endless) || sysfake::headIs(Kind::RecvFails))) {
        count = state().incoming.front().perRead;
    }
    return 0;
}

int recv(Handle h, char* buf, std::size_t cap, std::size_t& got) {
    sysfake::checkHandle(h, "recv");
    sysfake::State& s = state();
    // Counts every call, including failing and end-of-stream ones.
    ++s.recvCalls;
    got = 0;
    sysfake::takeWaiting();
    if (!s.buffered.empty()) {
        got = std::min(cap, s.buffered.size());
        std::memcpy(buf, s.buffered.data(), got);
        // Example: with "hello" buffered and cap 2, got is 2 and "llo" stays buffered.
        s.buffered.erase(0, got);
        s.received += got;
        return 0;
    }
    if (s.incoming.empty()) {
        throw sysfake::Misuse("receive with nothing coming would block for ever");
    }
    Incoming& head = s.incoming.front();
    switch (head.kind) {
    case Kind::PeerClosed:
        // The step is not popped, so every later receive also returns 0 bytes.
        return 0;
    case Kind::RecvFails: {
        const int code = head.code;
        s.incoming.pop_front();
        return code;
    }
    case Kind::Endless:
        // Never popped: each receive yields min(cap, perRead) bytes of 'A'.
        got = std::min(cap, head.perRead);
        std::memset(buf, 'A', got);
        s.received += got;
        return 0;
    case Kind::Waiting:
    case Kind::Arrives:
    case Kind::TimeOut:
    case Kind::WaitFails:
        break;
    }
    // An Arrives, TimeOut or WaitFails step at the head means no wait consumed it before this
    // receive.
    throw sysfake::Misuse("receive before waiting for data that has not arrived");
}

int shutdownSend(Handle h) {
    sysfake::checkHandle(h, "shutdown");
    state().calls.push_back("shutdown");
    return state().shutdownResult;
}

void close(Handle h) {
    sysfake::checkHandle(h, "close");
    state().calls.push_back("close");
    // nextHandle is kept, so the next create gets a new number.
    state().openHandle = kNoHandle;
}

} // namespace sys
