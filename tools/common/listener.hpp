// The listening socket of a simulated board.
#pragma once

#include "endpoint.hpp"

#include <string>
#include <sys/socket.h>

namespace boardtools {

// Opens a non-blocking, close-on-exec socket listening on `ep` (address reuse on) and returns
// it, with the address actually bound in `bound` ("127.0.0.1:40123", "[::1]:40123"). Throws
// RuntimeFailure (port in use, for one).
int openListener(const Endpoint& ep, std::string& bound);

// "ADDRESS:PORT" of a socket address, IPv6 in brackets.
std::string addressText(const sockaddr_storage& ss);

} // namespace boardtools
