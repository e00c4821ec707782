/*
 * Opens a board's listening socket for a parsed endpoint and formats socket addresses as text.
 * openListener fills a sockaddr_in or sockaddr_in6 from the endpoint, binds and listens. It then
 * reads the bound address back, so that with port 0 the caller learns the port the system chose.
 */
#include "listener.hpp"

#include "errors.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace boardtools {

std::string addressText(const sockaddr_storage& ss) {
    // INET6_ADDRSTRLEN also fits any IPv4 address text.
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        // Appended, not "[" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O2.
        std::string text = "[";
        text += host;
        text += "]:";
        text += std::to_string(ntohs(a.sin6_port));
        return text;
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

int openListener(const Endpoint& ep, std::string& bound) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (ep.v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(ep.port);
        inet_pton(AF_INET6, ep.host.c_str(), &a.sin6_addr);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(ss);
        a.sin_family = AF_INET;
        a.sin_port = htons(ep.port);
        inet_pton(AF_INET, ep.host.c_str(), &a.sin_addr);
        len = sizeof a;
    }
    int fd = -1;
    // Saves errno before close can change it, and closes the socket, so that each throw below
    // leaves no descriptor open.
    const auto fail = [&](const char* what) {
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return RuntimeFailure(std::string(what) + " " + ep.text() + ": " + std::strerror(err));
    };
    fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw fail("cannot open a socket for");
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        throw fail("cannot listen on");
    }
    if (::listen(fd, 8) != 0) {
        throw fail("cannot listen on");
    }
    sockaddr_storage got{};
    socklen_t gotLen = sizeof got;
    // getsockname reports the real port when ep.port is 0.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &gotLen) != 0) {
        throw fail("cannot read the address of");
    }
    bound = addressText(got);
    return fd;
}

} // namespace boardtools
