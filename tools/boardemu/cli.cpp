/*
 * Turns boardemu's argument list into an Options value and supplies the help text. parseArgs
 * starts from the defaults in Options and walks the arguments in order with an ArgReader,
 * assigning one field per recognised option and taking the single non-option argument as the
 * firmware path. Bad input raises boardtools::UsageError. Once the loop ends, rules that link
 * options are checked, so they hold whatever order the options came in.
 */
#include "cli.hpp"

#include "common/arg_reader.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"

namespace boardemu {

namespace {

// Matches exactly and case-sensitively: "On", "1" or "yes" throw, and the message names the
// option.
bool onOff(const std::string& name, const std::string& value) {
    if (value == "on") {
        return true;
    }
    if (value == "off") {
        return false;
    }
    throw boardtools::UsageError(name + " takes on or off, not '" + value + "'");
}

} // namespace

// The text is returned as it stands; nothing here derives it from Options or parseArgs, so a new
// option or changed default shows up only when written in.
std::string usageText() {
    return R"(usage: boardemu [--ethernet] [--listen ADDRESS:PORT] [--switch on|off] [--motion on|off]
                [--answer-delay MS] [--log FILE] [--unpaced] [--auto-reset MS]
                [--chip-ready-after MS] FIRMWARE.elf
       boardemu --help

Runs the board's firmware image (an ATmega328P at 16 MHz) in simavr and makes it a board on the
network, one TCP connection at a time. By default the connection is bridged to the emulated UART
at the rate the firmware sets (38400 baud), no faster than the line carries it, as a
serial-to-TCP bridge would be; with --ethernet the image drives an emulated W5100 Ethernet chip
instead, and the connection is the chip's TCP socket.

  --ethernet             emulate a W5100 shield on the SPI pins (chip select D10) for an
                         Ethernet image (board-eth.elf); the LED is then D9. Connections are
                         taken at --listen, whatever port the firmware listens on, while one of
                         the chip's sockets is listening; others wait until it listens again
  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8888; port 0 picks one; IPv6 as
                         [::1]:0). Prints "listening on ADDRESS:PORT" on stdout once ready;
                         with --ethernet once the firmware has set the chip up, followed by
                         what the chip holds, as in (ip A.B.C.D port N mask A.B.C.D
                         gateway A.B.C.D mac xx:xx:xx:xx:xx:xx)
  --auto-reset MS        (UART) every new connection resets the processor, as a serial port
                         that raises DTR does on a board with a bootloader; what arrives in
                         the next MS ms is lost and the firmware starts after them
  --chip-ready-after MS  (--ethernet) the W5100 ignores every access for MS ms after power-on
                         (reads give 0x00, writes are lost), as a chip still in its reset
  --switch on|off        the switch on D2 at start (default off)
  --motion on|off        the motion sensor on D3 at start (default off)
  --answer-delay MS      hold the monitor's bytes MS ms before they reach the board (default 0)
  --log FILE             log the bytes in and out of each connection (- for stderr)
  --unpaced              run as fast as the host allows instead of at the board's real speed

Standard input takes one command a line: switch on, switch off, motion on, motion off, reset,
vanish, quit. reset makes the board's side reset the connection (the monitor sees a TCP reset;
with --ethernet the chip's socket is then CLOSED, as after a reset from the peer). vanish cuts
the connection as a pulled cable does: the board is told nothing (the chip's socket stays
ESTABLISHED) and the monitor hears nothing more, its bytes going nowhere.
Each change of the LED (D13, or D9 with --ethernet) prints "led on at SECONDS s" or
"led off at SECONDS s" on stdout, in simulated time. quit, SIGTERM or SIGINT end the emulator;
the end of standard input does not.
)";
}

Options parseArgs(const std::vector<std::string>& argv) {
    Options o;
    // Kept apart from o.firmware.empty() because an empty argument "" still counts as the firmware
    // image; the check after the loop refuses both cases.
    bool firmwareGiven = false;
    boardtools::ArgReader args(argv);
    while (args.next()) {
        const std::string& arg = args.arg();
        const std::string& name = args.name();
        // Help is seen in argument order: "x.elf --help" returns Help with none of the later
        // checks, but "--bogus --help" throws at --bogus first.
        if (args.help()) {
            o.mode = Options::Mode::Help;
            return o;
        }
        if (name == "--listen") {
            // Each branch assigns, so an option given twice keeps its last value.
            o.listen = boardtools::parseEndpoint(args.value());
        } else if (name == "--switch") {
            o.switchOn = onOff(name, args.value());
        } else if (name == "--motion") {
            o.motion = onOff(name, args.value());
        } else if (name == "--answer-delay") {
            o.answerDelayMs = boardtools::parseMillis(args.value(), "--answer-delay");
        } else if (name == "--log") {
            o.logPath = args.value(boardtools::kLogFileWanted);
        } else if (name == "--ethernet") {
            args.noValue();
            o.ethernet = true;
        } else if (name == "--unpaced") {
            args.noValue();
            o.paced = false;
        } else if (name == "--auto-reset") {
            o.autoResetMs = boardtools::parseMillis(args.value(), "--auto-reset");
        } else if (name == "--chip-ready-after") {
            o.chipReadyAfterMs = boardtools::parseMillis(args.value(), "--chip-ready-after");
        } else if (arg.rfind("-", 0) == 0) {
            throw boardtools::UsageError("unknown option '" + arg + "' (see --help)");
        } else if (firmwareGiven) {
            throw boardtools::UsageError("unexpected argument '" + arg +
                                         "': one firmware image only (see --help)");
        } else {
            o.firmware = arg;
            firmwareGiven = true;
        }
    }
    // Catches both no positional argument and an empty one such as "".
    if (!firmwareGiven || o.firmware.empty()) {
        throw boardtools::UsageError("no firmware image given (see --help)");
    }
    // Checked after the loop, so "--auto-reset 5 --ethernet" is refused just like the reverse
    // order; --auto-reset 0 passes, since 0 means no reset.
    if (o.ethernet && o.autoResetMs > 0) {
        throw boardtools::UsageError("--auto-reset is for the UART bridge (an Ethernet shield has "
                                     "no DTR line); leave out --ethernet or --auto-reset");
    }
    // Likewise, --chip-ready-after 0 without --ethernet is accepted, as 0 means no delay.
    if (!o.ethernet && o.chipReadyAfterMs > 0) {
        throw boardtools::UsageError("--chip-ready-after needs --ethernet (it delays the W5100)");
    }
    return o;
}

} // namespace boardemu
