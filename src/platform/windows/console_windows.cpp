// The console, the process and the clock on Windows.
#include "winsock.hpp"

#include "../sys_console.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace sys {
namespace {

// Milliseconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixMs = 11644473600000LL;

// The system's text for a Win32 error, kept until the next call. The console layer reports it
// once and then ends the run, so one buffer is enough.
const char* describeWin32(DWORD code) {
    static char text[256];
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // English like the rest of the trace where the system has it, else the system's language.
    DWORD n = FormatMessageA(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             text, sizeof text, nullptr);
    if (n == 0) {
        n = FormatMessageA(kFlags, nullptr, code, 0, text, sizeof text, nullptr);
    }
    if (n == 0) {
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
        return text;
    }
    // The system's texts end in ".\r\n", which would break the report line.
    std::size_t len = n;
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n' || text[len - 1] == ' ')) {
        --len;
    }
    text[len] = '\0';
    return text;
}

// WriteFile on the standard handle goes around the C runtime's text mode, so a line's CR LF
// stays CR LF, and nothing is held back in a buffer.
const char* writeAll(DWORD which, const char* data, std::size_t len) {
    const HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        return describeWin32(h == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
    }
    while (len > 0) {
        const DWORD piece = len > 0x10000000 ? 0x10000000 : static_cast<DWORD>(len);
        DWORD done = 0;
        if (!WriteFile(h, data, piece, &done, nullptr)) {
            return describeWin32(GetLastError());
        }
        if (done == 0) {
            return describeWin32(ERROR_WRITE_FAULT);
        }
        data += done;
        len -= done;
    }
    return nullptr;
}

} // namespace

bool processInit() {
    // Nothing in the program reads or writes through the C runtime's stdio, but a library that
    // does must not turn LF into CR LF either.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return winsock::start();
}

void exit(int status) {
    std::exit(status);
}

const char* writeStdout(const char* data, std::size_t len) {
    return writeAll(STD_OUTPUT_HANDLE, data, len);
}

const char* writeStderr(const char* data, std::size_t len) {
    return writeAll(STD_ERROR_HANDLE, data, len);
}

std::ptrdiff_t readStdin(char* buf, std::size_t cap, const char** error) {
    const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        *error = describeWin32(h == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
        return -1;
    }
    const DWORD want = cap > 0x10000000 ? 0x10000000 : static_cast<DWORD>(cap);
    DWORD got = 0;
    if (ReadFile(h, buf, want, &got, nullptr)) {
        return static_cast<std::ptrdiff_t>(got);
    }
    const DWORD err = GetLastError();
    // A pipe whose writer has gone, or a file read to its end: the input is over.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_NO_DATA) {
        return 0;
    }
    *error = describeWin32(err);
    return -1;
}

std::int64_t localTimeMs() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    // The local reading counted as if it were UTC: milliseconds since 1970-01-01 local time.
    FILETIME ft;
    if (!SystemTimeToFileTime(&local, &ft)) {
        return 0;
    }
    ULARGE_INTEGER ticks;
    ticks.LowPart = ft.dwLowDateTime;
    ticks.HighPart = ft.dwHighDateTime;
    return static_cast<std::int64_t>(ticks.QuadPart / 10000) - kFileTimeToUnixMs;
}

void sleepMs(std::uint32_t ms) {
    Sleep(ms);
}

} // namespace sys
