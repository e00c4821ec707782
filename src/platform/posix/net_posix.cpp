// The sockets on Linux and other POSIX systems.
#include "../sys_net.hpp"
#include "../wsa_errors.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace sys {
namespace {

// errno to the Windows Sockets number of the same failure. Winsock numbered its BSD-style
// errors 10000 + the BSD errno, which is what an unlisted errno falls back to. A send to a peer
// that has gone (EPIPE) is what Winsock calls a reset.
struct ErrnoToWsa {
    int err;
    int wsa;
};

// Searched front to back by wsaFromErrno, and the first matching entry wins, so ECONNRESET and
// EPIPE can share one Windows Sockets number without conflict.
constexpr ErrnoToWsa kErrnoToWsa[] = {
    {EINTR, wsa::kInterrupted},
    {EBADF, wsa::kBadHandle},
    {EACCES, wsa::kAccess},
    {EPERM, wsa::kAccess},
    {EFAULT, wsa::kFault},
    {EINVAL, wsa::kInvalid},
    {EMFILE, wsa::kTooManyFiles},
    {ENFILE, wsa::kTooManyFiles},
    {EAGAIN, wsa::kWouldBlock},
    {EINPROGRESS, wsa::kInProgress},
    {EALREADY, wsa::kAlready},
    {ENOTSOCK, wsa::kNotSocket},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, wsa::kMessageSize},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, wsa::kAfNoSupport},
    {EADDRINUSE, wsa::kAddrInUse},
    {EADDRNOTAVAIL, wsa::kAddrNotAvail},
    {ENETDOWN, wsa::kNetDown},
    {ENETUNREACH, wsa::kNetUnreach},
    {ENETRESET, wsa::kNetReset},
    {ECONNABORTED, wsa::kConnAborted},
    {ECONNRESET, wsa::kConnReset},
    {EPIPE, wsa::kConnReset},
    {ENOBUFS, wsa::kNoBufs},
    {ENOMEM, wsa::kNoBufs},
    {EISCONN, wsa::kIsConn},
    {ENOTCONN, wsa::kNotConn},
    {ESHUTDOWN, wsa::kShutdown},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, wsa::kTimedOut},
    {ECONNREFUSED, wsa::kConnRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, wsa::kHostDown},
    {EHOSTUNREACH, wsa::kHostUnreach},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

int wsaFromErrno(int e) {
    for (const ErrnoToWsa& m : kErrnoToWsa) {
        if (m.err == e) {
            return m.wsa;
        }
    }
    // An errno not in the table falls through to the Winsock numbering rule, so an unlisted errno
    // of 5 gives 10005.
    return 10000 + e;
}

// create stores an int descriptor in the intptr_t Handle, so narrowing it back loses nothing.
int fdOf(Handle h) {
    return static_cast<int>(h);
}

// The monotonic clock does not jump when the wall clock is set. Example: tv_sec 2 and tv_nsec
// 345678901 give 2345.
std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Only the IPv4 lookup's code reaches here. EAI_SYSTEM needs the errno the caller saved right
// after getaddrinfo, because the later IPv6 attempt may overwrite errno.
int lookupFailure(int rc, int savedErrno) {
    switch (rc) {
    case EAI_NONAME:
        return wsa::kHostNotFound;
    case EAI_AGAIN:
        return wsa::kTryAgain;
    case EAI_FAIL:
        return wsa::kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return wsa::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return wsa::kNoData;
#endif
    case EAI_MEMORY:
        return wsa::kNoBufs;
    case EAI_SYSTEM:
        return wsaFromErrno(savedErrno);
    default:
        return wsa::kNoRecovery;
    }
}

int lookupService(const std::string& name, std::uint16_t& port) {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    // The reentrant lookup puts its strings in scratch. A nonzero return and a null found (no such
    // service) both give kInvalid.
    if (getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr) {
        return wsa::kInvalid;
    }
    // s_port holds the port in network byte order, so it is swapped to host order.
    port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return 0;
}

int create(bool ipv6, Handle& out) {
    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts with
    // exec.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return wsaFromErrno(errno);
    }
    // Requests are a few bytes each and wait for their answer: send them at once.
    const int on = 1;
    // The result is not checked. If the call fails, the socket still works, only with small sends
    // possibly delayed.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out = fd;
    return 0;
}

int connect(Handle h, const Endpoint& ep) {
    const int fd = fdOf(h);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(ep.addr),
                  static_cast<socklen_t>(ep.addrLen)) == 0) {
        return 0;
    }
    // A connect interrupted by a signal, or one in progress, keeps going in the kernel. Calling
    // connect again would not report its result, so poll for writability and read SO_ERROR
    // instead.
    if (errno != EINTR && errno != EINPROGRESS) {
        return wsaFromErrno(errno);
    }
    // Interrupted: the attempt goes on in the background; wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) {
            return wsaFromErrno(errno);
        }
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
        return wsaFromErrno(errno);
    }
    return soError == 0 ? 0 : wsaFromErrno(soError);
}

int send(Handle h, const char* data, std::size_t len, std::size_t& sent) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE rather than a signal. A short
        // count is returned as it is, and the caller sends the rest.
        const ssize_t n = ::send(fdOf(h), data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            sent = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            return wsaFromErrno(errno);
        }
    }
}

int waitReadable(Handle h, int timeoutMs, bool& readable) {
    pollfd p{fdOf(h), POLLIN, 0};
    // The deadline is fixed once, so a poll retried after EINTR waits only for the time left.
    // Example: with 500 ms and an interruption after 200 ms, the next poll waits 300 ms. A spent
    // deadline polls with 0, which only checks.
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const std::int64_t left = deadline - monotonicMs();
        const int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc >= 0) {
            // Hang-up and error count as readable so that the recv that follows reports end of
            // stream or the failure.
            readable = rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            return 0;
        }
        if (errno != EINTR) {
            return wsaFromErrno(errno);
        }
    }
}

int bytesWaiting(Handle h, std::size_t& count) {
    int n = 0;
    if (ioctl(fdOf(h), FIONREAD, &n) != 0) {
        return wsaFromErrno(errno);
    }
    // A negative count from the ioctl is clamped to 0.
    count = n > 0 ? static_cast<std::size_t>(n) : 0;
    return 0;
}

int recv(Handle h, char* buf, std::size_t cap, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::recv(fdOf(h), buf, cap, 0);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            // got is zeroed on failure, so it never holds a stale count.
            got = 0;
            return wsaFromErrno(errno);
        }
    }
}

int shutdownSend(Handle h) {
    // Only the sending side closes; replies can still be received afterwards.
    return ::shutdown(fdOf(h), SHUT_WR) == 0 ? 0 : wsaFromErrno(errno);
}

// The result of close is ignored, and h must not be used after this call.
void close(Handle h) {
    ::close(fdOf(h));
}

} // namespace sys
