/*
 * Reads a unit file's KEY= lines and turns one of its command lines into the words to run,
 * expanding specifiers and variables first and splitting at blanks outside quotes afterwards. The
 * Environment map must be filled by addAssignments and addEnvironmentFile before commandWords is
 * called, because expand throws on any ${NAME} not yet in it. Both assignment readers write into
 * the same map, so a later assignment of a name replaces an earlier one. Any syntax outside the
 * small handled set raises std::runtime_error instead of being passed on.
 */
#include "unit_command.hpp"

#include <fstream>
#include <stdexcept>

namespace unitcmd {

namespace {

// Strips only spaces and tabs, at both ends; an all-blank string gives "". For example, "  a b\t"
// has first=2 and last=4, so substr(2, 3) gives "a b".
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Each line loses its '\n' through getline; an empty file gives an empty vector, not an error.
std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits at blanks outside quotes; inside double quotes a backslash escapes the next byte.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Holds the opening quote character while inside quotes and 0 outside, so a single quote
    // inside double quotes is kept as text.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
                // A backslash escapes only inside double quotes and only when a byte follows it;
                // otherwise it is copied as it stands.
                word += text[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            // An opening quote starts a word by itself, so `a "" b` gives three words, the middle
            // one empty.
            inWord = true;
            if (c == '"' || c == '\'') {
                quote = c;
            } else {
                word += c;
            }
        }
    }
    if (quote != 0) {
        throw std::runtime_error("unclosed quote in: " + text);
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string expand(const std::string& line, const std::string& instance, const Environment& env) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A '%' as the very last byte fails this test and is copied as it stands.
        if (c == '%' && i + 1 < line.size()) {
            const char letter = line[++i];
            if (letter == 'I') {
                out += instance;
            } else if (letter == '%') {
                out += '%';
            } else {
                throw std::runtime_error(std::string("specifier %") + letter + " in: " + line);
            }
        } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (c == '$') {
            // The first '}' anywhere after the '$' closes the name. For example, with instance
            // "pts/3" and A=1, "x %I ${A} $$" becomes "x pts/3 1 $".
            const auto close = line.find('}', i);
            if (i + 1 >= line.size() || line[i + 1] != '{' || close == std::string::npos) {
                throw std::runtime_error("only ${NAME} is understood, in: " + line);
            }
            const std::string name = line.substr(i + 2, close - i - 2);
            const auto found = env.find(name);
            if (found == env.end()) {
                throw std::runtime_error("${" + name + "} is not set, in: " + line);
            }
            out += found->second;
            // Together with the loop's ++i, this moves past the '}'.
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> unitValues(const std::string& unitPath, const std::string& key) {
    std::vector<std::string> values;
    const std::string prefix = key + "=";
    for (const std::string& line : fileLines(unitPath)) {
        // A line matches only when it begins with "KEY=" exactly; "KEY =" or a line with leading
        // blanks is not matched, and the value keeps any trailing blanks.
        if (line.rfind(prefix, 0) == 0) {
            values.push_back(line.substr(prefix.size()));
        }
    }
    return values;
}

void addAssignments(Environment& env, const std::string& environmentValue) {
    // Split like a command line, so `A="x y" B=2` sets A to x y and B to 2; eq == 0 rejects a word
    // such as "=v".
    for (const std::string& word : splitWords(environmentValue)) {
        const auto eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw std::runtime_error("not NAME=value: " + word);
        }
        env[word.substr(0, eq)] = word.substr(eq + 1);
    }
}

void addEnvironmentFile(Environment& env, const std::string& path) {
    for (const std::string& raw : fileLines(path)) {
        const std::string line = trim(raw);
        // A '#' counts as a comment only as the first character after trimming.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw std::runtime_error(path + ": not NAME=value: " + line);
        }
        // Name and value are trimmed but any quotes are kept, so `A="x"` stores the value with its
        // quote marks.
        env[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
}

std::vector<std::string> commandWords(const std::string& line, const std::string& instance,
                                      const Environment& env) {
    // Expansion comes before splitting, so a ${NAME} value containing blanks becomes several words
    // unless the line quotes it.
    std::vector<std::string> words = splitWords(expand(line, instance, env));
    if (words.empty()) {
        throw std::runtime_error("empty command line");
    }
    // Any run of these prefix characters is removed, in any order: "-@/bin/x" becomes "/bin/x",
    // and a first word made only of them becomes "".
    const auto start = words[0].find_first_not_of("-@:+!");
    words[0] = start == std::string::npos ? "" : words[0].substr(start);
    return words;
}

} // namespace unitcmd
