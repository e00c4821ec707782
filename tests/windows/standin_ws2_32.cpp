// A stand-in for ws2_32.dll, put beside boardmon.exe under Wine to show what the monitor does
// when the system's socket library is not what it needs. One source, three builds:
//   STANDIN_REFUSES_LOAD  the library cannot be loaded (its initialisation fails);
//   STANDIN_LACKS_NTOP    it loads but has no inet_ntop (as on Windows XP);
//   neither               it loads, but Windows Sockets does not start: WSAStartup answers
//                         WSASYSNOTREADY and every later call fails with WSANOTINITIALISED, as
//                         the system's own library does when it was never started.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kSysNotReady = 10091;
constexpr int kNotInitialised = 10093;
constexpr int kSocketError = -1;
constexpr std::uintptr_t kInvalidSocket = ~std::uintptr_t{0};

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef STANDIN_REFUSES_LOAD
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
#else
    (void)reason;
    return TRUE;
#endif
}

__declspec(dllexport) int WSAStartup(WORD, void*) {
    return kSysNotReady;
}

__declspec(dllexport) int WSAGetLastError() {
    return kNotInitialised;
}

__declspec(dllexport) int getaddrinfo(const char*, const char*, const void*, void** result) {
    *result = nullptr;
    return kNotInitialised;
}

__declspec(dllexport) void freeaddrinfo(void*) {}

#ifndef STANDIN_LACKS_NTOP
__declspec(dllexport) const char* inet_ntop(int, const void*, char*, std::size_t) {
    return nullptr;
}
#endif

__declspec(dllexport) void* getservbyname(const char*, const char*) {
    return nullptr;
}

__declspec(dllexport) unsigned short ntohs(unsigned short value) {
    return static_cast<unsigned short>((value >> 8) | (value << 8));
}

__declspec(dllexport) std::uintptr_t WSASocketW(int, int, int, void*, unsigned, DWORD) {
    return kInvalidSocket;
}

__declspec(dllexport) int setsockopt(std::uintptr_t, int, int, const char*, int) {
    return kSocketError;
}

__declspec(dllexport) int connect(std::uintptr_t, const void*, int) {
    return kSocketError;
}

__declspec(dllexport) int send(std::uintptr_t, const char*, int, int) {
    return kSocketError;
}

__declspec(dllexport) int select(int, void*, void*, void*, const void*) {
    return kSocketError;
}

__declspec(dllexport) int ioctlsocket(std::uintptr_t, long, unsigned long*) {
    return kSocketError;
}

__declspec(dllexport) int recv(std::uintptr_t, char*, int, int) {
    return kSocketError;
}

__declspec(dllexport) int shutdown(std::uintptr_t, int) {
    return kSocketError;
}

__declspec(dllexport) int closesocket(std::uintptr_t) {
    return kSocketError;
}

} // extern "C"
