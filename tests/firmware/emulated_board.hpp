// boardemu running the real firmware image, as a board for the end-to-end tests: its standard
// input takes pin commands from the test, its standard output (the LED lines) is read as it comes.
#pragma once

#include "../support/process.hpp"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// A firmware image and the boardemu options that run it.
struct Image {
    const char* name;              // for the tests' names: uart, ethernet
    const char* elf;               // its path
    std::vector<std::string> args; // --ethernet for the W5100 image
};

inline void PrintTo(const Image& image, std::ostream* os) {
    *os << image.name;
}

class EmulatedBoard {
public:
    // Starts boardemu on a free loopback port with the image's options and `args` before the
    // image, and an exchange log.
    EmulatedBoard(const Image& image, const std::vector<std::string>& args);
    // Ends it by SIGTERM unless it has ended already.
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;

    int port() const { return port_; }
    // The line that said where it listens, without its line end.
    const std::string& listening() const { return listening_; }
    // The operator's answers that lead boardmon here.
    std::string answers() const { return "\n" + std::to_string(port_) + "\n"; }
    // Types one command line on boardemu's standard input.
    void command(const std::string& line);
    // The next line of standard output that starts with `prefix` (the lines before it are
    // passed over), without its line end; "" when none came within `limit`.
    std::string awaitLine(const std::string& prefix, std::chrono::milliseconds limit);
    // Everything on standard output not yet taken by awaitLine, once boardemu has ended.
    std::string rest();
    // Types quit and waits for the exit status (-1 when it did not end within 5 s).
    int quit();
    // The exchange log written so far.
    std::string log() const;

private:
    // Ends boardemu, closes its pipes and removes its log.
    void stop();
    bool readSome(std::chrono::milliseconds limit);

    std::unique_ptr<testsupport::Child> child_;
    int port_ = 0;
    std::string listening_;
    std::string pending_;
    std::string logPath_;
};

// A client of the emulated board that speaks raw bytes, over loopback with TCP_NODELAY.
class Client {
public:
    // Throws std::runtime_error when the connection fails.
    explicit Client(int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& bytes);
    // What arrives until the first CR LF, or until `limit` passes without it.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(3));

private:
    int fd_ = -1;
    std::string got_;
};

} // namespace e2e
