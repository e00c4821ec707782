// The sockets on Windows. Socket failures are already Windows Sockets numbers here: each one is
// taken from WSAGetLastError right after the call that failed.
#include "winsock.hpp"

#include "../sys_net.hpp"
#include "../wsa_errors.hpp"

#include <climits>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace sys {
namespace {

// The socket functions, filled once by start().
winsock::Api ws;

// Points slot at the library's function of that name; false when the library has none.
template <typename Fn> bool bind(HMODULE lib, const char* name, Fn& slot) {
    const FARPROC found = GetProcAddress(lib, name);
    if (found == nullptr) {
        return false;
    }
    // FARPROC is the loader's stand-in for any function; winsock2.h has the real type.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
    return true;
}

// Loads ws2_32.dll and looks up every function the platform layer calls. False when the library
// cannot be loaded or lacks one of them; the table is then left empty.
bool loadWinsock() {
    // A library that fails to load must not open a dialog box and wait for someone to close
    // it: the monitor reports the failure itself, and may be running unattended.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    // ws2_32.dll is one of the system's known DLLs: on Windows this name always gives the
    // system's own copy, whatever lies beside the program.
    const HMODULE lib = LoadLibraryA("ws2_32.dll");
    SetErrorMode(mode);
    if (lib == nullptr) {
        return false;
    }
    winsock::Api loaded;
#define BOARDMON_WINSOCK_BIND(name)                                                                \
    if (!bind(lib, #name, loaded.name)) {                                                          \
        return false;                                                                              \
    }
    BOARDMON_WINSOCK_FUNCTIONS(BOARDMON_WINSOCK_BIND)
#undef BOARDMON_WINSOCK_BIND
    ws = loaded;
    return true;
}

SOCKET socketOf(Handle h) {
    return static_cast<SOCKET>(h);
}

int lastWsaError() {
    return ws.WSAGetLastError();
}

} // namespace

const winsock::Api& winsock::api() {
    return ws;
}

bool winsock::start() {
    if (!loadWinsock()) {
        return false;
    }
    // The answer to the version request is not examined: where Windows Sockets does not start,
    // the monitor still asks its questions, and each socket call then fails and reports its
    // error in the trace.
    WSADATA data;
    ws.WSAStartup(MAKEWORD(2, 2), &data);
    return true;
}

int lookupFailure(int rc, int /*savedErrno*/) {
    // getaddrinfo reports Winsock numbers already; memory is the one failure outside that range.
    return rc == WSA_NOT_ENOUGH_MEMORY ? wsa::kNoBufs : rc;
}

int lookupService(const std::string& name, std::uint16_t& port) {
    const servent* found = ws.getservbyname(name.c_str(), "tcp");
    if (found == nullptr) {
        return wsa::kInvalid;
    }
    port = ws.ntohs(static_cast<u_short>(found->s_port));
    return 0;
}

int create(bool ipv6, Handle& out) {
    // Overlapped is what socket() gives; no handle inheritance, so a started sound player or any
    // other child cannot keep the connection open.
    const SOCKET s = ws.WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return lastWsaError();
    }
    // Requests are a few bytes each and wait for their answer: send them at once.
    const BOOL on = TRUE;
    ws.setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    out = static_cast<Handle>(s);
    return 0;
}

int connect(Handle h, const Endpoint& ep) {
    if (ws.connect(socketOf(h), reinterpret_cast<const sockaddr*>(ep.addr), ep.addrLen) == 0) {
        return 0;
    }
    return lastWsaError();
}

int send(Handle h, const char* data, std::size_t len, std::size_t& sent) {
    const int piece = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    const int n = ws.send(socketOf(h), data, piece, 0);
    if (n == SOCKET_ERROR) {
        sent = 0;
        return lastWsaError();
    }
    sent = static_cast<std::size_t>(n);
    return 0;
}

int waitReadable(Handle h, int timeoutMs, bool& readable) {
    fd_set reads;
    fd_set errors;
    FD_ZERO(&reads);
    FD_ZERO(&errors);
    FD_SET(socketOf(h), &reads);
    FD_SET(socketOf(h), &errors);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // The first argument is ignored by Winsock.
    const int rc = ws.select(0, &reads, nullptr, &errors, &tv);
    if (rc == SOCKET_ERROR) {
        readable = false;
        return lastWsaError();
    }
    // select leaves in each set only the sockets that are ready, and there is one socket.
    // (FD_ISSET would call into the library for the same answer.)
    readable = rc > 0 && (reads.fd_count > 0 || errors.fd_count > 0);
    return 0;
}

int bytesWaiting(Handle h, std::size_t& count) {
    u_long n = 0;
    if (ws.ioctlsocket(socketOf(h), FIONREAD, &n) != 0) {
        return lastWsaError();
    }
    count = n;
    return 0;
}

int recv(Handle h, char* buf, std::size_t cap, std::size_t& got) {
    const int piece = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
    const int n = ws.recv(socketOf(h), buf, piece, 0);
    if (n == SOCKET_ERROR) {
        got = 0;
        return lastWsaError();
    }
    got = static_cast<std::size_t>(n);
    return 0;
}

int shutdownSend(Handle h) {
    return ws.shutdown(socketOf(h), SD_SEND) == 0 ? 0 : lastWsaError();
}

void close(Handle h) {
    ws.closesocket(socketOf(h));
}

} // namespace sys
