// The host side of the emulated board: the TCP listener and its one connection, the pin commands
// on standard input, and the wait between the board's steps. One thread does it all.
#pragma once

#include "bridge.hpp"
#include "commands.hpp"
#include "common/endpoint.hpp"
#include "common/event_log.hpp"
#include "common/stop_signals.hpp"
#include "emulator.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct pollfd;

namespace boardemu {

class Host final : public Waiter {
public:
    // Bytes from the monitor held on this side while the board is slow to take them; beyond it
    // the connection is not read, and TCP holds the monitor back.
    static constexpr std::size_t kInboxLimit = 4096;
    // Bytes for the monitor that it is slow to read; beyond it the monitor is not read either.
    static constexpr std::size_t kOutboxLimit = 65536;

    // Throws boardtools::RuntimeFailure when the stop pipe cannot be made.
    Host(Emulator& emu, Bridge& bridge, boardtools::EventLog& log,
         std::chrono::milliseconds answerDelay);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Listens; returns the address actually bound. Throws boardtools::RuntimeFailure.
    std::string listen(const boardtools::Endpoint& ep);
    // Does whatever is ready without waiting: applies the commands that came, accepts, reads,
    // hands bytes to the board, sends what the board wrote. Only here, between the emulation's
    // slices, does the host change the board's world; a wait inside the run (the board asleep)
    // only gathers what comes and cuts the sleep short.
    void service();
    bool waitUntil(SteadyClock::time_point deadline) override;

    bool quitRequested() const { return quit_; }
    // The descriptor a signal handler writes one byte to, to stop the emulator.
    int stopWriteFd() const { return stop_.writeFd(); }

private:
    struct Chunk {
        SteadyClock::time_point due;
        std::string bytes;
    };
    enum Slot { kStop, kListen, kPeer, kConsole, kVanished, kSlots };

    // Fills fds for what is worth waiting on now; unused slots get fd -1.
    void prepare(pollfd* fds) const;
    // Acts on what poll reported; true when the board's world changed or is to change (a
    // connection, bytes, a command, a stop). A waiting connection is accepted only `betweenSlices`.
    bool handle(const pollfd* fds, bool betweenSlices);
    bool inputDue(SteadyClock::time_point now) const;
    void accept();
    bool readPeer();
    // The connection is gone: closes it and tells the bridge.
    void closePeer(PeerEnd how);
    // The reset command: the board's side resets the connection.
    void resetPeer();
    // The vanish command: the connection leaves without a word to the board.
    void vanishPeer();
    // Reads and drops what a vanished monitor still sends; closes it once it has closed.
    void drainVanished();
    void feedBoard();
    void flushToPeer();
    // Acts on the bridge's hangup(): a close once what is queued has gone out, or a reset now.
    void hangUp();
    void dropPeer();
    bool readConsole();
    void applyCommands();
    void apply(const LineSplitter::Line& line);
    std::size_t inboxSize() const;

    Emulator& emu_;
    Bridge& bridge_;
    boardtools::EventLog& log_;
    std::chrono::milliseconds answerDelay_;
    int listenFd_ = -1;
    int peerFd_ = -1;
    // A connection cut by vanish, held open so that its monitor hears nothing (no FIN, no reset)
    // until it closes it itself.
    int vanishedFd_ = -1;
    int consoleFd_ = 0;
    boardtools::StopPipe stop_;
    std::deque<Chunk> inbox_;
    std::string outbox_;
    LineSplitter console_;
    // Command lines read but not yet applied.
    std::vector<LineSplitter::Line> commands_;
    bool quit_ = false;
    // The monitor closed its side; the bridge is told once it has taken every byte before that.
    bool peerEof_ = false;
    bool eofTold_ = false;
    // The board closed the connection: it ends once the outbox is empty.
    bool closing_ = false;
};

} // namespace boardemu
