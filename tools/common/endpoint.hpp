// Where a simulated board listens: a numeric address and a port, as given on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace boardtools {

// A numeric listening address; IPv6 ones are written in brackets.
struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8888;
    bool v6 = false;

    std::string text() const;
    bool operator==(const Endpoint&) const = default;
};

// ADDRESS:PORT with a numeric IPv4 address or a bracketed IPv6 one, PORT 0..65535. Throws
// UsageError naming --listen.
Endpoint parseEndpoint(std::string_view text);

} // namespace boardtools
