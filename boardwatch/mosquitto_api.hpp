// libmosquitto, opened only when a board publishes to a broker: the library brings OpenSSL with
// it, whose relocations alone cost every process more private memory than the rest of
// boardwatch. The header still types every function, so each call is checked as if linked.
#pragma once

#include <mosquitto.h>

namespace bw {

// Debian's libmosquitto1.
inline constexpr const char* kMosquittoLibrary = "libmosquitto.so.1";

// Every libmosquitto function that boardwatch calls, each named as the library names it.
#define BW_MOSQUITTO_FUNCTIONS(X)                                                                  \
    X(mosquitto_lib_init)                                                                          \
    X(mosquitto_new)                                                                               \
    X(mosquitto_reinitialise)                                                                      \
    X(mosquitto_destroy)                                                                           \
    X(mosquitto_connect_callback_set)                                                              \
    X(mosquitto_publish_callback_set)                                                              \
    X(mosquitto_log_callback_set)                                                                  \
    X(mosquitto_int_option)                                                                        \
    X(mosquitto_will_set)                                                                          \
    X(mosquitto_username_pw_set)                                                                   \
    X(mosquitto_tls_set)                                                                           \
    X(mosquitto_connect)                                                                           \
    X(mosquitto_disconnect)                                                                        \
    X(mosquitto_socket)                                                                            \
    X(mosquitto_want_write)                                                                        \
    X(mosquitto_loop_read)                                                                         \
    X(mosquitto_loop_write)                                                                        \
    X(mosquitto_loop_misc)                                                                         \
    X(mosquitto_publish)                                                                           \
    X(mosquitto_strerror)                                                                          \
    X(mosquitto_connack_string)

// The library's functions, resolved once. The library stays loaded to the end of the process: a
// connection thread left running at exit may still be inside it.
struct MosquittoApi {
    // Opens `library` and resolves every function; throws ConfigError saying which library or
    // function is missing and which package brings it.
    explicit MosquittoApi(const char* library = kMosquittoLibrary);

#define BW_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
    BW_MOSQUITTO_FUNCTIONS(BW_MOSQUITTO_MEMBER)
#undef BW_MOSQUITTO_MEMBER
};

} // namespace bw
