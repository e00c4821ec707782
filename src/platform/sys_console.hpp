// The system primitives behind the console, the process, the clock and the alarm, which each
// system implements (posix/, windows/). Only src/platform/ includes this header; tests link a
// scripted stand-in (tests/support/sys_fake) in place of a system's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

// --- process ---

// Ignores broken pipes, reaps finished children, puts the console in binary mode and starts the
// socket library. Returns false when the socket library cannot be loaded (Windows: ws2_32.dll,
// or one of the functions the program calls in it); whether it then starts is not examined.
bool processInit();
[[noreturn]] void exit(int status);

// --- console ---

// Writes all of data to standard output. Returns 0, or a text describing the failure.
// A short write is retried until everything is written.
const char* writeStdout(const char* data, std::size_t len);
// The same for standard error, used only when standard output has failed.
const char* writeStderr(const char* data, std::size_t len);

// Reads up to cap bytes from standard input. Returns the count (0 at end of input), or -1 with
// *error set to a description of the failure.
std::ptrdiff_t readStdin(char* buf, std::size_t cap, const char** error);

// --- clock, sleep ---

// Local wall-clock time in whole milliseconds since 1970-01-01 00:00 local time.
std::int64_t localTimeMs();
void sleepMs(std::uint32_t ms);

// --- terminal, paths, alarm player (local_posix.cpp, local_windows.cpp) ---

// True when standard output is a terminal (a console window on Windows), where bytes of the
// board's answers could act as commands to the display.
bool stdoutIsTerminal();
// The file that a path written "c:/..." names on this system.
std::string localPath(const std::string& path);
// What stands in the way of playing the WAV file at path, as far as can be told before the
// player starts: the file missing or unreadable, no player. Empty when nothing does.
std::string alarmTrouble(const std::string& path);
// Starts the system's WAV player on path; returns at once and reports nothing. A player that
// ends with a failure status is reaped as it ends and remembered for takePlayerFailure().
void playWav(const std::string& path);
// How the last player that failed ended ("aplay ended with exit status 1"), or empty when none
// has failed since the last call. Never waits for a player.
std::string takePlayerFailure();

} // namespace sys
