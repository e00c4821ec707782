/*
 * Builds Options from the arguments with ArgReader, taking one option at a time. --help returns at
 * once, --write-alarm switches the mode, and every other known option marks the run as a serving
 * one. The --cycles value is only kept while reading, so a later --cycles replaces an earlier one
 * without the earlier one being parsed. It is parsed once, after the loop, either as letters or
 * from the file named after a leading '@'. usageText holds the help text printed for --help.
 */
#include "options.hpp"

#include "common/endpoint.hpp"

#include "common/arg_reader.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "text.hpp"

namespace boardsim {

using boardtools::ArgReader;
using boardtools::kLogFileWanted;
using boardtools::parseEndpoint;
using boardtools::parseMillis;
using boardtools::UsageError;

// A raw string, so the "\r", "\n" and "\xHH" in the help are printed literally rather than as
// escapes.
std::string usageText() {
    return R"(usage: boardsim [--listen ADDRESS:PORT] [--cycles LETTERS] [--fault WHEN:ACTION]...
                [--answer-delay MS] [--log FILE] [--once]
       boardsim --write-alarm PATH
       boardsim --help

A simulated board for the monitor: answers switch (1), motion (2), LED on (3), LED off (4) and
keep-alive (5) requests over one TCP connection at a time.

  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8888; port 0 picks one; IPv6 as
                         [::1]:0). Prints "listening on ADDRESS:PORT" on stdout once ready.
  --cycles LETTERS       one letter per switch query: M on with motion, o on, . off; off once
                         the letters run out (default oMMo.). @FILE reads the letters from a
                         file (# starts a comment).
  --fault WHEN:ACTION    WHEN is the request line number (from 1) or 'accept'. ACTION is one of
                         delay=MS answer=TEXT badsum lf cr split=K@MS trickle=MS extra=TEXT
                         raw=TEXT flood=BYTES bigline=BYTES silent close reset.
                         TEXT knows \r \n \\ \0 \xHH; BYTES takes K, M or G.
  --answer-delay MS      wait MS ms before handling each request line (default 0)
  --log FILE             the exchange log (default - for stderr)
  --once                 exit after the first connection ends
  --write-alarm PATH     write the alarm WAV to PATH (never over an existing file) and exit
)";
}

Options parseArgs(const std::vector<std::string>& argv) {
    Options o;
    // Records whether any serving option appeared, so --write-alarm can be refused together with
    // them in either order.
    bool serveOption = false;
    std::string cyclesArg;
    bool cyclesGiven = false;

    ArgReader args(argv);
    while (args.next()) {
        const std::string& arg = args.arg();
        const std::string& name = args.name();

        // Help wins wherever it appears. Options before it have already been parsed, and may
        // already have thrown, while later ones are never read.
        if (args.help()) {
            o.mode = Options::Mode::Help;
            return o;
        }
        if (name == "--listen") {
            o.listen = parseEndpoint(args.value());
            serveOption = true;
        } else if (name == "--cycles") {
            cyclesArg = args.value();
            cyclesGiven = true;
            serveOption = true;
        } else if (name == "--fault") {
            o.faults.add(parseFault(args.value()));
            serveOption = true;
        } else if (name == "--answer-delay") {
            o.answerDelayMs = parseMillis(args.value(), "--answer-delay");
            serveOption = true;
        } else if (name == "--log") {
            o.logPath = args.value(kLogFileWanted);
            serveOption = true;
        } else if (name == "--once") {
            args.noValue();
            o.once = true;
            serveOption = true;
        } else if (name == "--write-alarm") {
            o.alarmPath = args.value("a path");
            o.mode = Options::Mode::WriteAlarm;
        } else if (arg.rfind("-", 0) == 0) {
            throw UsageError("unknown option '" + arg + "' (see --help)");
        } else {
            throw UsageError("unexpected argument '" + arg + "' (see --help)");
        }
    }

    // Checked after the loop so the order of the options does not matter: "--once --write-alarm x"
    // and "--write-alarm x --once" are refused alike.
    if (o.mode == Options::Mode::WriteAlarm && serveOption) {
        throw UsageError("--write-alarm writes the file and exits; it takes no other option");
    }
    if (cyclesGiven) {
        if (!cyclesArg.empty() && cyclesArg.front() == '@') {
            o.cycles = loadCyclesFile(cyclesArg.substr(1));
        } else {
            try {
                o.cycles = parseCycles(cyclesArg);
            } catch (const UsageError& e) {
                // Adds where the letters came from to the message, for example "bad cycle letter
                // 'x' (...) in --cycles".
                throw UsageError(std::string(e.what()) + " in --cycles");
            }
        }
    }
    return o;
}

} // namespace boardsim
