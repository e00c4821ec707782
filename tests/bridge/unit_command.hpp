// What systemd would run for an instance of a unit file: its command lines with the instance
// and the environment put in, split into words as systemd splits them. Only what the project's
// units use is understood; anything else is an error rather than a guess.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace unitcmd {

using Environment = std::map<std::string, std::string>;

// The values of every KEY= line of the unit file, in order. Throws when the file cannot be read.
std::vector<std::string> unitValues(const std::string& unitPath, const std::string& key);

// Environment= values ("NAME=value" words) added to env.
void addAssignments(Environment& env, const std::string& environmentValue);

// An EnvironmentFile= file's NAME=value lines (blank lines and # comments skipped) added to env.
// Throws when the file cannot be read or a line is not an assignment.
void addEnvironmentFile(Environment& env, const std::string& path);

// A command line's words: %I (the instance), %% and ${NAME} put in, then split at blanks outside
// quotes. The leading "-", "@", ":", "+" or "!"
// of the executable is dropped. Throws on an unknown specifier, an unset variable, $NAME
// without braces or an unclosed quote.
std::vector<std::string> commandWords(const std::string& line, const std::string& instance,
                                      const Environment& env);

} // namespace unitcmd
