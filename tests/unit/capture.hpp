// What the routines write, read back from the scripted system layer.
#pragma once

#include "sys_fake.hpp"

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Starts a fresh scripted system, and gives what is written to standard output while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() { sysfake::reset(); }
    ~ConsoleCapture() { sysfake::reset(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything written since the last take, and then forgotten.
    std::string take() { return std::exchange(sysfake::state().stdoutData, {}); }
};

// The lines given, each with CR LF.
inline std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) {
        s += l + "\r\n";
    }
    return s;
}

} // namespace testing_support
