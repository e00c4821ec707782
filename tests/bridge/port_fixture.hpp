// The pieces of the bridge's tests: a pseudo-terminal standing in for the board's serial port,
// the bridge started from its unit's command lines, and a monitor's TCP connection.
#pragma once

#include <chrono>
#include <string>
#include <termios.h>

namespace bridgetest {

// A pseudo-terminal whose slave is the port the bridge opens; the test holds the master, the
// board's end of the line. It starts with the settings the kernel gives a USB serial port
// (9600 baud, HUPCL, CLOCAL, a cooked line).
class FakePort {
public:
    FakePort();
    ~FakePort();
    FakePort(const FakePort&) = delete;
    FakePort& operator=(const FakePort&) = delete;

    // The port below /dev, "pts/N": the unit's instance.
    const std::string& instance() const { return instance_; }
    // The port's settings, as the kernel keeps them whether or not anyone has it open.
    termios settings() const;
    // What the board receives, up to and with CR LF (waits at most 5 s; "" when nothing came).
    std::string readLine();
    // What the board receives within `limit`: the first bytes that come ("" when none do).
    std::string readSome(std::chrono::milliseconds limit);
    // Sends bytes from the board.
    void write(const std::string& bytes);
    // Waits until nobody has the port open.
    bool waitClosed(std::chrono::milliseconds limit);

private:
    int master_ = -1;
    std::string instance_;
};

// The bridge as boardmon-bridge@.service runs it for `port`: the example settings file with
// port 0 in place of 8888, each ExecStartPre= run to its end, then ExecStart=. Stopped by its
// process id when the object goes.
class Bridge {
public:
    explicit Bridge(const FakePort& port);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Where it listens, as the kernel reports its listening socket.
    const std::string& address() const { return address_; }
    int port() const { return port_; }

private:
    void start(const FakePort& port);
    // Ends the bridge, if it runs, and removes its settings file.
    void stop();

    int pid_ = -1;
    std::string dir_;
    std::string address_;
    int port_ = 0;
};

// A monitor's connection to 127.0.0.1:port.
class Client {
public:
    explicit Client(int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& bytes);
    // Up to and with CR LF (waits at most 5 s).
    std::string readLine();
    // Everything until the bridge closes the connection or `limit` passes.
    std::string readToEnd(std::chrono::milliseconds limit);
    bool ended() const { return ended_; }

private:
    int fd_ = -1;
    bool ended_ = false;
};

} // namespace bridgetest
