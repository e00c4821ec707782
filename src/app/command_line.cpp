/*
 * Turns the arguments after the program's name into one of four answers and acts on it: help or
 * version text goes to standard output, a complaint with the usage goes to standard error, and the
 * exit status is returned, with -1 telling the caller to start the monitor. The usage text is
 * built from the default address and port and from the alarm file's local path, so it shows what
 * this build and system actually use.
 */
#include "command_line.hpp"

#include "device/sound.hpp"
#include "initcomm.hpp"
#include "platform/platform.hpp"
#include "platform/terminal_view.hpp"

#ifndef BOARDMON_VERSION
#define BOARDMON_VERSION "unknown"
#endif

// Only an empty list or exactly one of the two known flags is taken; "--help --version", "--help
// x" or any single other word is Misuse.
CommandLine readCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) {
        return CommandLine::Run;
    }
    if (args.size() == 1 && args[0] == "--help") {
        return CommandLine::Help;
    }
    if (args.size() == 1 && args[0] == "--version") {
        return CommandLine::Version;
    }
    return CommandLine::Misuse;
}

std::string usageText() {
    const std::string address = kDefaultAddress;
    const std::string port = kDefaultPort;
    // The port appears twice, in the prompt line and in the file example, and both come from
    // kDefaultPort.
    return "Usage: boardmon\n"
           "       boardmon --help | --version\n"
           "\n"
           "Supervises a board with a switch, a motion sensor and an LED over one TCP\n"
           "connection, and writes every step of the conversation to standard output.\n"
           "\n"
           "It asks two questions on standard input; an empty answer takes the default:\n"
           "  Enter Arduino IP Address: [" +
           address +
           "]:   the board's address or host name\n"
           "  Enter the Arduino's TCP port[" +
           port +
           "]:      the board's TCP port (a number)\n"
           "\n"
           "The answers can come from a file, one per line (address, then port):\n"
           "  printf '192.168.1.50\\n" +
           port +
           "\\n' > board.answers\n"
           "  boardmon < board.answers > board.trace\n"
           "\n"
           "Exit status:\n"
           "  0    the board's switch ended the run, or a failure message ended it\n"
           "  217  an error that nothing handles, such as standard output failing\n"
           "  2    an argument other than --help or --version\n"
           "\n"
           "Alarm: " +
           plat::localPath(kAlarmFile) +
           " (a WAV file), started on motion at most once a\n"
           "minute; the first motion of a run only arms it.\n";
}

std::string versionText() {
    return std::string("boardmon ") + BOARDMON_VERSION + "\n";
}

int answerCommandLine(int argc, const char* const* argv) {
    // Skips argv[0] when present; an argc of 0 gives an empty list, which means Run.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (readCommandLine(args)) {
    case CommandLine::Run:
        return -1;
    case CommandLine::Help:
        plat::outWrite(usageText());
        return 0;
    case CommandLine::Version:
        plat::outWrite(versionText());
        return 0;
    // A Misuse whose first argument is a known flag has at least two arguments, so args[1] exists
    // and is the one named, being the first argument that is not taken.
    case CommandLine::Misuse:
        break;
    }
    // The argument is shown as a terminal would show it harmlessly: standard error is often one.
    const std::string& first = args[0] == "--help" || args[0] == "--version" ? args[1] : args[0];
    plat::errWrite("boardmon: unknown argument '" + plat::terminalView(first) + "'\n\n" +
                   usageText());
    return kMisuseStatus;
}
