// The console: the trace on standard output, the operator's answers on standard input, and
// standard error for what the trace must not carry. The system's part is behind sys_console.hpp.
#include "answer_reader.hpp"
#include "platform.hpp"
#include "sys_console.hpp"
#include "terminal_view.hpp"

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
    if (stdoutIsTerminal()) {
        out = terminalView(text);
    } else {
        out.assign(text);
    }
    if (endLine) {
        out += "\r\n";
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

void conWrite(std::string_view text) {
    writeTrace(text, false);
}

void conWriteLine(std::string_view text) {
    writeTrace(text, true);
}

void outWrite(std::string_view text) {
    writeStdout(text);
}

void errWrite(std::string_view text) {
    sys::writeStderr(text.data(), text.size());
}

std::string conReadLine() {
    static AnswerReader reader(readStdin);
    return reader.read();
}

} // namespace plat
