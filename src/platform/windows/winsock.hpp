// The socket functions of Windows, taken from ws2_32.dll at run time. boardmon does not import
// the library: where it cannot be loaded, the Windows loader would refuse to start the program
// without a word, while the monitor has to say so and end with its own status.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace sys::winsock {

// Every function of ws2_32.dll that the platform layer calls, each once, here. A direct call
// elsewhere would not link: the library is not on the link line.
#define BOARDMON_WINSOCK_FUNCTIONS(X)                                                              \
    X(WSAStartup)                                                                                  \
    X(WSAGetLastError)                                                                             \
    X(getaddrinfo)                                                                                 \
    X(freeaddrinfo)                                                                                \
    X(inet_ntop)                                                                                   \
    X(getservbyname)                                                                               \
    X(ntohs)                                                                                       \
    X(WSASocketW)                                                                                  \
    X(setsockopt)                                                                                  \
    X(connect)                                                                                     \
    X(send)                                                                                        \
    X(select)                                                                                      \
    X(ioctlsocket)                                                                                 \
    X(recv)                                                                                        \
    X(shutdown)                                                                                    \
    X(closesocket)

struct Api {
#define BOARDMON_WINSOCK_MEMBER(name) decltype(&::name) name = nullptr;
    BOARDMON_WINSOCK_FUNCTIONS(BOARDMON_WINSOCK_MEMBER)
#undef BOARDMON_WINSOCK_MEMBER
};

// Loads ws2_32.dll, looks up every function above and starts the library. False when the
// library cannot be loaded or lacks one of them; the table is then left empty.
bool start();

// The table. Complete once start() has returned true; nothing calls through it before.
const Api& api();

} // namespace sys::winsock
