// What the operator's machine offers, on Windows: the console, the file system's paths and the
// sound service.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "../sys_console.hpp"

#include <windows.h>

#include <mmsystem.h>

namespace sys {

bool stdoutIsTerminal() {
    // Only a console has a console mode; a pipe, a file or NUL has none.
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

std::string localPath(const std::string& path) {
    return path;
}

std::string alarmTrouble(const std::string& path) {
    // The sound service is part of the system; only the file can be missing.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return path + ": no such file";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return path + ": a folder, not a file";
    }
    return {};
}

void playWav(const std::string& path) {
    sndPlaySoundA(path.c_str(), SND_ASYNC | SND_NODEFAULT);
}

std::string takePlayerFailure() {
    // sndPlaySoundA plays inside this process and tells nothing of how a sound went.
    return {};
}

} // namespace sys
