// The console, the process exit and the other services every system shares; the system's own
// part is behind sys.hpp.
#include "answer_reader.hpp"
#include "platform.hpp"
#include "sys.hpp"
#include "terminal_view.hpp"

#include <exception>
#include <string>

namespace plat {
namespace {

// Standard output as the system has it, checked once: where it goes does not change in a run.
bool stdoutIsTerminal() {
    static const bool terminal = sys::stdoutIsTerminal();
    return terminal;
}

void writeStdout(std::string_view bytes) {
    if (const char* err = sys::writeStdout(bytes.data(), bytes.size())) {
        throw ConsoleError(std::string("cannot write to standard output: ") + err);
    }
}

// Writes trace text, and the line end when asked, as one write, so a line is never split
// between two writes. On a terminal the text is shown through terminalView, the line's own
// CR LF unchanged; to a file or a pipe every byte goes out exactly as it is.
void writeTrace(std::string_view text, bool endLine) {
    static std::string out;
    Seams& s = seams();
    if (!s.consoleOut && stdoutIsTerminal()) {
        out = terminalView(text);
    } else {
        out.assign(text);
    }
    if (endLine) {
        out += "\r\n";
    }
    if (s.consoleOut) {
        s.consoleOut(out);
        return;
    }
    writeStdout(out);
}

std::size_t readStdin(char* buf, std::size_t cap) {
    const char* err = nullptr;
    const std::ptrdiff_t got = sys::readStdin(buf, cap, &err);
    if (got < 0) {
        throw ConsoleError(std::string("cannot read standard input: ") + err);
    }
    return static_cast<std::size_t>(got);
}

} // namespace

Seams& seams() {
    static Seams instance;
    return instance;
}

void processStart() {
    std::set_terminate([] { uncaughtError("unexpected termination"); });
    if (!sys::processInit()) {
        // Reported like every other error that nothing handles: on standard error when
        // standard output is the problem.
        constexpr std::string_view report = "Error loading Socket interface (ws2_32.dll)!";
        try {
            conWriteLine(report);
        } catch (...) {
            errWrite(std::string(report) + "\n");
        }
        exitProcess(kUncaughtErrorStatus);
    }
    // Read the clock once now. The first reading loads the time zone and pages in and binds
    // the conversion code; done inside the alarm's first call, that would come between two
    // readings meant to fall in the same millisecond, and the first motion would sound the
    // alarm instead of only arming it.
    sys::localTimeMs();
}

void conWrite(std::string_view text) {
    writeTrace(text, false);
}

void conWriteLine(std::string_view text) {
    writeTrace(text, true);
}

void outWrite(std::string_view text) {
    if (seams().consoleOut) {
        seams().consoleOut(text);
        return;
    }
    writeStdout(text);
}

void errWrite(std::string_view text) {
    if (seams().errorOut) {
        seams().errorOut(text);
        return;
    }
    sys::writeStderr(text.data(), text.size());
}

std::string conReadLine() {
    if (seams().consoleIn) {
        return seams().consoleIn();
    }
    static AnswerReader reader(readStdin);
    return reader.read();
}

double nowDateTime() {
    if (seams().clock) {
        return seams().clock();
    }
    return dateTimeFromUnixMs(sys::localTimeMs());
}

void sleepMs(std::uint32_t ms) {
    if (seams().sleep) {
        seams().sleep(ms);
        return;
    }
    sys::sleepMs(ms);
}

namespace {
bool alarmTroubleTold = false;

// The operator hears nothing; say why, once per run, on standard error, which the trace does not
// use.
void tellAlarmTrouble(const std::string& trouble) {
    if (!alarmTroubleTold && !trouble.empty()) {
        alarmTroubleTold = true;
        errWrite("boardmon: the alarm cannot sound: " + trouble + " (said once per run)\n");
    }
}
} // namespace

void playWavAsync(const std::string& path) {
    if (seams().sound) {
        seams().sound(path);
        return;
    }
    // A player started earlier that failed (no sound card, say) is news from the past: it comes
    // first. The player is started all the same: it may know better this time.
    if (!alarmTroubleTold) {
        tellAlarmTrouble(sys::takePlayerFailure());
        tellAlarmTrouble(sys::alarmTrouble(path));
    }
    sys::playWav(path);
}

void forgetAlarmTrouble() {
    alarmTroubleTold = false;
}

std::string localPath(const std::string& path) {
    return sys::localPath(path);
}

void exitProcess(int status) {
    // A player that failed since the last alarm is told before the run ends; one still playing
    // is not waited for.
    if (!alarmTroubleTold) {
        tellAlarmTrouble(sys::takePlayerFailure());
    }
    if (seams().exit) {
        seams().exit(status);
    }
    sys::exit(status);
}

void fatalStop(std::string_view message) {
    conWriteLine(message);
    exitProcess(0);
}

void uncaughtError(std::string_view what) {
    const std::string report =
        "Runtime error " + std::to_string(kUncaughtErrorStatus) + ": " + std::string(what);
    try {
        conWriteLine(report);
    } catch (...) {
        errWrite(report + "\n");
    }
    exitProcess(kUncaughtErrorStatus);
}

} // namespace plat
