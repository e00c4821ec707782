// boardwatch's settings as one value: boardwatch.conf, then NAME.conf key by key over it, every
// value checked. Also the board's name and its answers file, checked before anything starts.
#pragma once

#include "settings.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

struct Settings {
    std::string program = "/usr/bin/boardmon";
    std::chrono::milliseconds pause{10'000};
    std::string traceFile; // with %n expanded; empty: none
    std::uint64_t maxSize = 10 * 1024 * 1024;
    int keep = 5;
    bool traceJournal = false;
    std::vector<std::string> notifyCommand; // the program, then its arguments; empty: none
    std::chrono::milliseconds notifyTimeout{30'000};
    std::chrono::milliseconds repeat{60 * 60'000};
    std::size_t queue = 100;
    std::optional<Section> mqtt; // as read: the MQTT destination checks it
};

// The sections of one or more files as read, later files overriding earlier ones key by key.
using RawSettings = std::map<std::string, Section>;

// Reads one INI text into `raw`, `file` naming it in errors. Throws ConfigError.
void parseSettings(std::string_view text, const std::string& file, RawSettings& raw);

// Checks every section, key and value and returns the settings for board `board`.
Settings checkSettings(const RawSettings& raw, const std::string& board);

// CONFDIR/boardwatch.conf then CONFDIR/NAME.conf, either of which may be absent.
Settings loadSettings(const std::string& confDir, const std::string& board);

// Empty when `name` can name a board (and its files); else why not.
std::string badBoardName(std::string_view name);

// The two answers that boardmon reads, each as boardmon is given it.
struct Answers {
    std::string address;
    std::string port;
    std::string input() const { return address + "\n" + port + "\n"; }
};

// Checks an answers file's content; `file` names it in errors. Throws ConfigError.
Answers checkAnswers(std::string_view text, const std::string& file);
Answers readAnswers(const std::string& file);

} // namespace bw
