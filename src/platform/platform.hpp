// The services boardmon takes from the operating system: console, clock, sleep, sound and
// process exit. The socket is in tcp_socket.hpp. Everything here is system-neutral; each system
// supplies the primitives of sys_console.hpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

// Raised when standard output or standard input fails for a reason other than end of input.
// Nothing in the program handles it: it reaches the process entry and ends the run with 217.
class ConsoleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit status of a run that ended on an error that nothing handled.
inline constexpr int kUncaughtErrorStatus = 217;

// Process start-up: must run before anything else. Makes broken pipes and finished sound
// players harmless and starts the system's socket library. If that library cannot be loaded
// it reports so and ends the process with kUncaughtErrorStatus.
void processStart();

// Writes text without a line end; the text reaches standard output before the call returns.
// Throws ConsoleError when the write fails.
void conWrite(std::string_view text);

// Writes text followed by CR LF, as one write. Throws ConsoleError when the write fails.
void conWriteLine(std::string_view text);

// Writes text to standard output exactly as given: no line end added, no terminal display. For
// texts that are not part of the trace (the command line's help). Throws ConsoleError when the
// write fails.
void outWrite(std::string_view text);

// Writes text to standard error, which the trace never uses. A failure is ignored: there is
// nowhere left to report it.
void errWrite(std::string_view text);

// Reads one answer from standard input. The answer ends at LF, CR, CR LF (both consumed) or
// code 26; code 26 is never consumed, so every later answer is empty. End of input gives what
// was read so far, possibly empty. Throws ConsoleError on a read error other than end of input.
std::string conReadLine();

// The local date and time, in whole milliseconds, as days since 1899-12-30 (the fraction is the
// time of day).
double nowDateTime();

// Blocks the calling thread for ms milliseconds without using the processor.
void sleepMs(std::uint32_t ms);

// Starts playing a WAV file and returns at once. A missing or unplayable file plays nothing and
// reports nothing to the caller; the first time in a run that the file or the player is seen
// missing, one line on standard error says so. "c:/..." paths lead to "/..." on systems without
// drive letters.
void playWavAsync(const std::string& path);

// The file that a path written "c:/..." names on this system.
std::string localPath(const std::string& path);

// Ends the process with the given status. Never returns.
[[noreturn]] void exitProcess(int status);

// The fatal stop: writes the message as a line and ends the process with status 0. Nothing is
// closed first.
[[noreturn]] void fatalStop(std::string_view message);

// Ends the run after an error that nothing handled: reports it on standard output if that is
// still possible, then exits with kUncaughtErrorStatus.
[[noreturn]] void uncaughtError(std::string_view what);

// Says on standard error how a player that failed since the last alarm ended, unless the alarm's
// trouble has been told already in this run. exitProcess does this before the run ends.
void tellPlayerFailure();

// Lets the next call of playWavAsync that meets trouble say so again, as at the start of a run.
void forgetAlarmTrouble();

// One millisecond and one minute as fractions of a day.
inline constexpr double kMsPerDay = 86400000.0;
inline constexpr double kOneMinute = 1.0 / 1440.0;

// Days since 1899-12-30 for a count of milliseconds since 1970-01-01 (local time).
inline double dateTimeFromUnixMs(std::int64_t ms) {
    constexpr std::int64_t kUnixEpochDays = 25569;
    std::int64_t days = ms / 86400000;
    std::int64_t msOfDay = ms % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    return static_cast<double>(kUnixEpochDays + days) + static_cast<double>(msOfDay) / kMsPerDay;
}

} // namespace plat
