/*
 * Parses and prints a board's listen address: a bracketed IPv6 or a dotted IPv4 address followed
 * by a port. Every problem is reported as a UsageError that names --listen.
 */
#include "endpoint.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace boardtools {

std::string Endpoint::text() const {
    const std::string p = std::to_string(port);
    return v6 ? "[" + host + "]:" + p : host + ":" + p;
}

Endpoint parseEndpoint(std::string_view text) {
    const auto bad = [&](const std::string& why) {
        return UsageError("bad --listen '" + std::string(text) + "': " + why);
    };
    Endpoint ep;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The closing bracket must be followed by ':' and at least one more character, so "[::1]"
        // is refused here.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw bad("expected [IPV6]:PORT");
        }
        ep.host = std::string(text.substr(1, close - 1));
        ep.v6 = true;
        portText = text.substr(close + 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, ep.host.c_str(), &a6) != 1) {
            throw bad("not an IPv6 address");
        }
    } else {
        // The last colon splits host from port. An IPv6 address written without brackets therefore
        // leaves a host containing colons, which the IPv4 inet_pton rejects.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            throw bad("expected ADDRESS:PORT");
        }
        ep.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        in_addr a4{};
        if (inet_pton(AF_INET, ep.host.c_str(), &a4) != 1) {
            throw bad("not a numeric IPv4 address (write IPv6 as [ADDRESS]:PORT)");
        }
    }
    std::uint64_t port = 0;
    try {
        port = parseCount(portText, "port");
    } catch (const UsageError&) {
        throw bad("port is not a number");
    }
    // For example, 70000 is refused here, while 0 is kept.
    if (port > 65535) {
        throw bad("port is above 65535");
    }
    ep.port = static_cast<std::uint16_t>(port);
    return ep;
}

} // namespace boardtools
