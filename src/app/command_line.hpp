// The command line. The monitor itself takes no arguments; --help and --version answer and
// end the run, and anything else is refused before the first prompt, before any connection.
#pragma once

#include <string>
#include <vector>

enum class CommandLine {
    Run,     // no arguments: the monitor runs
    Help,    // --help
    Version, // --version
    Misuse,  // anything else
};

// Exit status after an argument that boardmon does not take.
inline constexpr int kMisuseStatus = 2;

// What the arguments (the program's name left out) ask for.
CommandLine readCommandLine(const std::vector<std::string>& args);

// The text of --help: the two questions, answering them from a file, the exit statuses and the
// alarm file.
std::string usageText();

// The text of --version.
std::string versionText();

// Answers the command line: writes the help or the version on standard output, or a complaint
// and the usage on standard error. Returns the exit status, or -1 when the monitor is to run.
// A failed write of the help or the version throws, like every failed console write.
int answerCommandLine(int argc, const char* const* argv);
