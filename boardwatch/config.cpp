/*
 * Reads boardwatch's INI settings and a board's answers file, and checks both. loadSettings reads
 * boardwatch.conf, then the board's own file, with readWhole. It hands each text to parseSettings,
 * which refuses NUL bytes and overlong lines, then feeds inih one line at a time through readLine.
 * onValue stores each key with its file and line into one shared RawSettings map, so a later file
 * overrides earlier keys one by one. checkSettings turns the merged map into Settings, converting
 * and range-checking each known key and throwing ConfigError, with the value's own file and line,
 * for anything else. checkAnswers and readAnswers check the two-line file that boardmon is given.
 */
#include "config.hpp"

#include "platform/int_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ini.h>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace bw {

ConfigError::ConfigError(const std::string& file_, int line_, const std::string& key_,
                         const std::string& why)
    : std::runtime_error(
          (file_.empty()
               ? std::string()
               : file_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": ") +
          (key_.empty() ? std::string() : key_ + ": ") + why),
      file(file_), line(line_), key(key_) {}

namespace {

// inih's line buffer in Debian's build: a longer line would be cut and its rest read as a line
// of its own.
constexpr std::size_t kMaxLine = INI_MAX_LINE - 2;

// Shared by readLine and onValue through inih's void* arguments. onValue reports `line`, the count
// readLine has reached. Only the first error is kept, and parseSettings throws it once inih
// returns.
struct ParseState {
    std::string_view text;
    std::size_t pos = 0;
    int line = 0;
    const std::string* file = nullptr;
    RawSettings* raw = nullptr;
    // Fresh for each parseSettings call, so a key set twice in one file is refused, while the
    // board's file may still override boardwatch.conf.
    std::set<std::string> seen; // "section\nkey" set in this file
    std::optional<ConfigError> error;
};

// Hands inih one line at a time, counting them: the packaged library does not tell its handler
// the line number.
char* readLine(char* buf, int size, void* stream) {
    auto* st = static_cast<ParseState*>(stream);
    if (st->pos >= st->text.size()) {
        return nullptr;
    }
    std::size_t end = st->text.find('\n', st->pos);
    end = end == std::string_view::npos ? st->text.size() : end + 1;
    // The line keeps its '\n'. parseSettings has already refused lines over kMaxLine bytes, so
    // such a line, with its '\n' and the NUL, fits in INI_MAX_LINE bytes.
    const std::size_t n = std::min(end - st->pos, static_cast<std::size_t>(size - 1));
    std::memcpy(buf, st->text.data() + st->pos, n);
    buf[n] = '\0';
    // Moves past the newline; a last line without one ends at the end of the text.
    st->pos = end;
    ++st->line;
    // A section line with nothing under it still names a section: note it, so that an unknown
    // one is refused and an empty [mqtt] is seen.
    std::string_view l(buf, n);
    const std::size_t first = l.find_first_not_of(" \t");
    if (first != std::string_view::npos && l[first] == '[') {
        const std::size_t close = l.find(']', first);
        if (close != std::string_view::npos) {
            const std::string name(l.substr(first + 1, close - first - 1));
            // The section is entered into `raw` even when nothing follows it, so an empty [mqtt]
            // still makes Settings::mqtt set. `!st->error` keeps only the first error.
            if (name != "monitor" && name != "trace" && name != "notify" && name != "mqtt" &&
                !st->error) {
                st->error.emplace(*st->file, st->line, "[" + name + "]", "unknown section");
            }
            (*st->raw)[name];
        }
    }
    return buf;
}

int onValue(void* user, const char* section, const char* name, const char* value) {
    auto* st = static_cast<ParseState*>(user);
    const std::string key = "[" + std::string(section) + "] " + name;
    // A duplicate is noted but still stored, and parsing goes on. Returning 1 tells inih to
    // continue.
    if (!st->seen.insert(std::string(section) + "\n" + name).second && !st->error) {
        st->error.emplace(*st->file, st->line, key,
                          "set twice in this file (an indented line continues the line above)");
    }
    (*st->raw)[section][name] = SettingValue{value, *st->file, st->line};
    return 1;
}

// `missing` is set only for ENOENT; every other open or read failure throws. A file is accepted up
// to exactly 1 MiB: the size check runs before the end-of-file test, so a file of 1048577 bytes
// throws EFBIG even on the final read of 0.
std::string readWhole(const std::string& file, bool& missing) {
    missing = false;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        throw ConfigError(file, 0, "", std::string("cannot read: ") + std::strerror(errno));
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || text.size() > (1U << 20)) {
            const int err = n < 0 ? errno : EFBIG;
            close(fd);
            throw ConfigError(file, 0, "", std::string("cannot read: ") + std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// "12" or "0.25" seconds (or minutes), at most `max`, in milliseconds.
std::optional<std::chrono::milliseconds> decimal(const std::string& v, double scaleMs, double max) {
    // Up to 9 whole digits and 6 decimals, with `max` in the input's own unit. The result is
    // rounded to the nearest millisecond: "0.25" at scale 1000 gives 250 ms, "1.5" at scale 60000
    // gives 90000 ms, and "0.0004" gives 0 ms.
    if (!matches(v, "[0-9]{1,9}(\\.[0-9]{1,6})?")) {
        return std::nullopt;
    }
    const double d = std::stod(v);
    if (d > max) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(d * scaleMs + 0.5));
}

// Case does not matter: "Yes" and "ON" are true.
std::optional<bool> boolean(std::string v) {
    for (char& c : v) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (v == "yes" || v == "true" || v == "on" || v == "1") {
        return true;
    }
    if (v == "no" || v == "false" || v == "off" || v == "0") {
        return false;
    }
    return std::nullopt;
}

// Splits on whitespace with no quoting, so no argument can hold a blank.
std::vector<std::string> words(const std::string& v) {
    std::vector<std::string> out;
    std::istringstream s(v);
    for (std::string w; s >> w;) {
        out.push_back(w);
    }
    return out;
}

// Why `path` cannot be the program to run, or empty.
std::string badProgram(const std::string& path) {
    // Checked when the settings load, so a bad program path is refused before anything starts.
    // access tests with the real user and group IDs.
    if (path.empty() || path[0] != '/') {
        return "not an absolute path: \"" + path + "\"";
    }
    if (access(path.c_str(), X_OK) != 0) {
        return path + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace

void parseSettings(std::string_view text, const std::string& file, RawSettings& raw) {
    int lineNo = 0;
    // A pass of its own, so that these errors carry line numbers before inih runs. The line
    // excludes its '\n', so a line of exactly kMaxLine bytes passes.
    for (std::size_t pos = 0; pos < text.size();) {
        ++lineNo;
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(pos, end - pos);
        if (line.find('\0') != std::string_view::npos) {
            throw ConfigError(file, lineNo, "", "a NUL byte: not a text file");
        }
        if (line.size() > kMaxLine) {
            throw ConfigError(file, lineNo, "",
                              "line longer than " + std::to_string(kMaxLine) + " bytes");
        }
        pos = end + 1;
    }
    ParseState st;
    st.text = text;
    st.file = &file;
    st.raw = &raw;
    const int rc = ini_parse_stream(readLine, &st, onValue, &st);
    // An error from readLine or onValue comes before inih's own result. A positive rc is the
    // number of the first line inih could not parse.
    if (st.error) {
        throw *st.error;
    }
    if (rc > 0) {
        throw ConfigError(file, rc, "", "not a [section], a key = value or a comment");
    }
    if (rc != 0) {
        throw ConfigError(file, 0, "", "cannot be read (out of memory)");
    }
}

Settings checkSettings(const RawSettings& raw, const std::string& board) {
    Settings s;
    // The map iterates in section-name order, so the first bad key found is the first in that
    // order. [mqtt] is passed on unchecked; an unknown section has already thrown in readLine.
    for (const auto& [section, keys] : raw) {
        if (section == "mqtt") {
            s.mqtt = keys;
            continue;
        }
        for (const auto& [name, sv] : keys) {
            const std::string key = "[" + section + "] " + name;
            const auto bad = [&](const std::string& why) {
                return ConfigError(sv.file, sv.line, key, why);
            };
            const std::string& v = sv.value;
            if (key == "[monitor] program") {
                if (const std::string why = badProgram(v); !why.empty()) {
                    throw bad(why);
                }
                s.program = v;
            } else if (key == "[monitor] pause") {
                const auto d = decimal(v, 1000, 3600);
                if (!d) {
                    throw bad("\"" + v + "\" is not a number of seconds from 0 to 3600");
                }
                s.pause = *d;
            } else if (key == "[trace] file") {
                std::string path;
                // Given board "door", "/var/log/bw-%n.log" becomes "/var/log/bw-door.log", and
                // "%%" becomes "%". A lone trailing "%" throws.
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (v[i] != '%') {
                        path += v[i];
                    } else if (i + 1 < v.size() && v[i + 1] == 'n') {
                        path += board;
                        ++i;
                    } else if (i + 1 < v.size() && v[i + 1] == '%') {
                        path += '%';
                        ++i;
                    } else {
                        throw bad("only %n (the board's name) and %% may follow a %");
                    }
                }
                s.traceFile = path;
            } else if (key == "[trace] max_size") {
                if (!matches(v, "[0-9]{1,12}[KMGkmg]?")) {
                    throw bad("\"" + v + "\" is not a size (bytes, or with K, M or G)");
                }
                // stoull stops at the unit letter: "64K" gives 64, shifted by 10 to 65536. "4096"
                // ends in a digit, so it is not shifted. The range runs from 4096 bytes to 1 TiB.
                std::uint64_t n = std::stoull(v);
                const char unit =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(v.back())));
                n <<= unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
                if (n < 4096 || n > (std::uint64_t{1} << 40)) {
                    throw bad("\"" + v + "\" is out of range: at least 4K, at most 1024G");
                }
                s.maxSize = n;
            } else if (key == "[trace] keep") {
                // The regex bounds the value to 4 digits, so stoi cannot throw; 0 to 1000 files
                // are accepted.
                if (!matches(v, "[0-9]{1,4}") || std::stoi(v) > 1000) {
                    throw bad("\"" + v + "\" is not a number of files from 0 to 1000");
                }
                s.keep = std::stoi(v);
            } else if (key == "[trace] journal") {
                const auto b = boolean(v);
                if (!b) {
                    throw bad("\"" + v + "\" is not yes or no");
                }
                s.traceJournal = *b;
            } else if (key == "[notify] command") {
                s.notifyCommand = words(v);
                if (!s.notifyCommand.empty()) {
                    if (const std::string why = badProgram(s.notifyCommand[0]); !why.empty()) {
                        throw bad(why);
                    }
                }
            } else if (key == "[notify] timeout") {
                const auto d = decimal(v, 1000, 3600);
                // Zero is refused, including values such as "0.0004" that round down to 0 ms.
                if (!d || d->count() == 0) {
                    throw bad("\"" + v + "\" is not a number of seconds above 0, at most 3600");
                }
                s.notifyTimeout = *d;
            } else if (key == "[notify] repeat") {
                // Given in minutes, up to 100000, so "1.5" gives 90000 ms. 0 is allowed.
                const auto d = decimal(v, 60'000, 100'000);
                if (!d) {
                    throw bad("\"" + v + "\" is not a number of minutes (0 for no reminders)");
                }
                s.repeat = *d;
            } else if (key == "[notify] queue") {
                // 1 to 999999 events; the regex keeps stoi from throwing.
                if (!matches(v, "[0-9]{1,6}") || std::stoi(v) < 1) {
                    throw bad("\"" + v + "\" is not a number of events from 1 to 999999");
                }
                s.queue = static_cast<std::size_t>(std::stoi(v));
            } else {
                throw bad("unknown key");
            }
        }
    }
    return s;
}

Settings loadSettings(const std::string& confDir, const std::string& board) {
    RawSettings raw;
    // Both files fill the same map, the board's own file second, so its keys override. An absent
    // file is skipped, and when both are absent the defaults stand.
    for (const std::string& file :
         {confDir + "/boardwatch.conf", confDir + "/" + board + ".conf"}) {
        bool missing = false;
        const std::string text = readWhole(file, missing);
        if (!missing) {
            parseSettings(text, file, raw);
        }
    }
    return checkSettings(raw, board);
}

std::string badBoardName(std::string_view name) {
    // A leading "." is refused, so "." and ".." cannot name a board.
    if (name.empty() || name.size() > 64) {
        return "a board's name has 1 to 64 characters";
    }
    if (name[0] == '.') {
        return "a board's name does not start with \".\"";
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' &&
            c != '@') {
            return "a board's name has only letters, digits, \"-\", \"_\", \".\" and \"@\"";
        }
    }
    return {};
}

Answers checkAnswers(std::string_view text, const std::string& file) {
    std::vector<std::string_view> lines;
    // Each line drops a trailing "\r". A final '\n' adds no empty line, so "host\n8888\n" gives
    // exactly two lines, while "host\n8888\n\n" gives a third, empty one, which is allowed.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        pos = end + 1;
    }
    const auto bad = [&](std::size_t index, const std::string& why) {
        return ConfigError(file, static_cast<int>(index + 1), "", why);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        for (const char c : l) {
            const auto u = static_cast<unsigned char>(c);
            // Tab is allowed, but "\r" inside a line is not, since only a trailing one was
            // removed.
            if ((u < 0x20 && c != '\t') || u == 0x7F) {
                throw bad(i, "a control character: boardmon would read the answers differently");
            }
        }
        if (i >= 2 && !l.empty()) {
            throw bad(i, "more than two lines: the file holds the address, then the port");
        }
        if (!l.empty() && (l[0] == '#' || l[0] == ';')) {
            throw bad(i, "a comment line: the file holds only the address, then the port");
        }
    }
    // Also guards lines[0] below: an empty text gives no lines at all, while "\n" gives one empty
    // line and is refused as having no address.
    if (text.empty()) {
        throw ConfigError(file, 0, "", "empty: it holds the board's address, then its port");
    }
    if (lines[0].empty() || lines[0].find_first_not_of(" \t") == std::string_view::npos) {
        throw bad(0, "no address: boardmon would take 127.0.0.1");
    }
    if (lines[0].front() == ' ' || lines[0].front() == '\t' || lines[0].back() == ' ' ||
        lines[0].back() == '\t') {
        throw bad(0, "blanks around the address");
    }
    if (lines.size() < 2 || lines[1].empty()) {
        throw bad(1, "no port: boardmon would take 8888");
    }
    std::int32_t port = 0;
    if (!plat::tryParseInt32(lines[1], port)) {
        throw bad(1, "\"" + std::string(lines[1]) +
                         "\" is not a port number: boardmon would ask for the port again");
    }
    if (port < 1 || port > 65535) {
        throw bad(1, "\"" + std::string(lines[1]) + "\" is not a TCP port (1 to 65535)");
    }
    // The port is kept as written, because input() hands it to boardmon unchanged.
    return Answers{std::string(lines[0]), std::string(lines[1])};
}

// Unlike a settings file, an absent answers file is an error. The 64 KiB cap applies on top of
// readWhole's 1 MiB limit.
Answers readAnswers(const std::string& file) {
    bool missing = false;
    const std::string text = readWhole(file, missing);
    if (missing) {
        throw ConfigError(file, 0, "", "missing: it holds the board's address, then its port");
    }
    if (text.size() > 64 * 1024) {
        throw ConfigError(file, 0, "", "too big for two lines");
    }
    return checkAnswers(text, file);
}

} // namespace bw
