// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayOptions.h"

#include <ostream>

#include "ExitCodes.h"
#include "OptionScan.h"
#include "StandardSentence.h"

namespace vantrell {

namespace {

// Distinct ids that kOptions ties each long and short name to; the switch in ParseGatewayOptions'
// apply lambda picks the action by id, so a new option needs an entry in both places.
enum OptionId : int {
    kPort,
    kNoPort,
    kForce,
    kExitOnLoss,
    kListen,
    kTxOnly,
    kAccept,
    kOutput,
    kTalker,
    kEchoOwn,
    kMonitor,
    kMaxAge,
    kNoRealTime,
    kVerbose,
    kListPorts,
    kHelp,
    kVersion,
};

// --force has no short form on purpose, as in vantrell-send: the switch
// that lets bytes onto a console is spelled out. --exit-on-loss is for
// scripts, which spell their options out.
const std::vector<OptionSpec> kOptions = {
    {"port", 'p', true, kPort},
    {"no-port", 'n', false, kNoPort},
    {"force", 0, false, kForce},
    {"exit-on-loss", 0, false, kExitOnLoss},
    {"listen", 'L', true, kListen},
    {"tx-only", 't', false, kTxOnly},
    {"accept", 'a', true, kAccept},
    {"output", 'o', true, kOutput},
    {"talker", 'T', true, kTalker},
    {"echo-own", 'e', false, kEchoOwn},
    {"monitor", 'm', false, kMonitor},
    {"max-age", 0, true, kMaxAge},
    {"no-realtime", 0, false, kNoRealTime},
    {"verbose", 'v', false, kVerbose},
    {"list-ports", 'l', false, kListPorts},
    {"help", 'h', false, kHelp},
    {"version", 'V', false, kVersion},
};

// Takes one to five decimal digits and nothing else: no sign, space or hex. The length cap keeps
// the value at most 99999, so the unsigned sum cannot overflow before the range check. For
// example, "00080" gives 80, "65536" is refused, and "" or "8a" give nullopt.
std::optional<std::uint16_t> ParsePortNumber(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    // Five digits can reach 99999, so the 16-bit range is checked here rather than by the length.
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// The chosen flags are read by index in the order of the word list passed, stalk then nmea.
// formats is replaced whole, so "--output nmea" also turns $STALK off rather than adding to the
// default. On failure formats is left as it was.
bool ParseOutputFormats(std::string_view text, OutputFormats& formats, std::string& why) {
    std::vector<bool> chosen;
    if (!ParseFormatList(text, {"stalk", "nmea"}, chosen, why)) return false;
    formats = OutputFormats{chosen[0], chosen[1]};
    return true;
}

// Three shapes: "[ADDRESS]:PORT", "ADDRESS:PORT" split at the last colon, or a bare "PORT" whose
// host stays "" for loopback. For "[::1]:10110", close is 4, host is "::1" and port is "10110".
// For "*:80", host is "*". address is written only once every check has passed.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& why) {
    std::string host;
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The ']' must be followed by at least one character, and that character must be ':'.
        // "[::1]" (close 4, size 5) and "[::1]x80" are refused here. "[::1]:" passes and fails
        // later on its empty port.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "'" + text + "' is not [ADDRESS]:PORT";
            return false;
        }
        // The bracket contents alone, without either bracket: start 1, length close - 1.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.empty()) {
            why = "'" + text + "' has an empty address";
            return false;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splitting at the last colon leaves any earlier colons in host, which the next check
        // catches.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // "::1:10110" leaves host "::1", which still has a colon: an unbracketed IPv6 address
        // cannot be split unambiguously, so it is refused.
        if (host.find(':') != std::string::npos) {
            why = "'" + text + "': an IPv6 address goes in brackets, as in [::1]:10110";
            return false;
        }
        // ":10110" gives an empty host. The message points to the bare-port form, which already
        // means loopback.
        if (host.empty()) {
            why = "'" + text + "' has an empty address (leave out the ':' for loopback)";
            return false;
        }
    }
    // One check for every shape. "host:" and "[::1]:" arrive here with an empty port and are
    // refused as no port number.
    const std::optional<std::uint16_t> number = ParsePortNumber(port);
    if (!number) {
        why = "'" + port + "' is not a TCP port number (0 to 65535)";
        return false;
    }
    address.host = host;
    address.port = *number;
    return true;
}

// Options start from their defaults each call. Each option is applied in command-line order, so a
// repeated one overwrites the earlier value. Checks that relate two options run only after the
// scan, so their order on the line does not matter. kExitOk is returned for Help, Version and
// ListPorts too, and the caller acts on options.action.
int ParseGatewayOptions(const std::vector<std::string>& args, GatewayOptions& options, std::ostream& err) {
    options = GatewayOptions{};
    auto usage = [&err](const std::string& why) { return UsageError(err, kGatewayProgramName, why); };

    // Kept as spelled ("-p" or "--port") for the conflict message. An empty string means the
    // option was not given, which strPort cannot show because it defaults to "COM1".
    std::string portOption;  // how --port was spelled, when it was given
    std::string noPortOption;
    // Returns 0 to go on, kStopParsing to end the scan, or the exit code of a refusal, which ends
    // the parse with that code.
    auto apply = [&](const OptionSpec& spec, const std::string& name, const std::string& value) -> int {
        switch (spec.id) {
            // Help and Version end the scan, so later options, even malformed ones, and the -n
            // conflict checks are not looked at.
            case kHelp:
                options.action = GatewayOptions::Action::Help;
                return kStopParsing;
            case kVersion:
                options.action = GatewayOptions::Action::Version;
                return kStopParsing;
            // Unlike Help and Version, ListPorts lets the scan continue, so a bad option after -l
            // still gives a usage error.
            case kListPorts:
                options.action = GatewayOptions::Action::ListPorts;
                return 0;
            case kPort: {
                // The name as ParsePortName returns it is stored, not the raw value. A name it
                // refuses is reported through BadPortName rather than the generic usage message.
                const std::optional<std::string> port = ParsePortName(value);
                if (!port) return BadPortName(err, kGatewayProgramName, name, value);
                options.strPort = *port;
                portOption = name;
                return 0;
            }
            case kNoPort:
                options.bNoPort = true;
                noPortOption = name;
                return 0;
            case kForce:
                options.bForce = true;
                return 0;
            case kExitOnLoss:
                options.bExitOnLoss = true;
                return 0;
            case kListen: {
                ListenAddress address;
                std::string why;
                if (!ParseListenAddress(value, address, why)) return usage(name + ": " + why);
                options.listen = address;
                return 0;
            }
            case kTxOnly:
                options.bTxOnly = true;
                return 0;
            case kAccept: {
                std::string why;
                // ParseAcceptFormats writes straight into options.accept.
                if (!ParseAcceptFormats(value, options.accept, why)) return usage(name + ": " + why);
                return 0;
            }
            case kOutput: {
                std::string why;
                if (!ParseOutputFormats(value, options.output, why)) return usage(name + ": " + why);
                return 0;
            }
            case kTalker:
                // IsTalkerId decides what is accepted; the message describes the expected form as
                // two capital letters or digits.
                if (!IsTalkerId(value)) {
                    return usage(name + ": '" + value + "' is not a talker ID (two capital letters or digits, such as II or GP)");
                }
                options.talker = value;
                return 0;
            case kEchoOwn:
                options.bEchoOwn = true;
                return 0;
            case kMonitor:
                options.bMonitor = true;
                return 0;
            case kMaxAge: {
                bool bTooLarge = false;
                // The value comes back as milliseconds. bTooLarge chooses between the two
                // messages. The stated bound, 4294967 seconds, is the largest whole number of
                // seconds whose milliseconds fit in 32 bits.
                const std::optional<std::uint32_t> ms = ParseSeconds(value, bTooLarge);
                // A result of 0 ms is refused with the same message as text that is not a number,
                // so --max-age always leaves a positive limit.
                if (!ms || *ms == 0) {
                    return usage(bTooLarge ? name + ": '" + value + "' is too large (at most 4294967 seconds)"
                                           : name + ": '" + value +
                                                 "' is not a number of seconds above 0 (such as 1 or 0.5)");
                }
                options.nMaxAgeMs = *ms;
                return 0;
            }
            // bRealTime starts true, so this option can only turn real-time priority off.
            case kNoRealTime:
                options.bRealTime = false;
                return 0;
            case kVerbose:
                options.bVerbose = true;
                return 0;
            // Every id in kOptions has its own case, so this is reached only by an id missing from
            // the switch, which is then ignored.
            default:
                return 0;
        }
    };

    std::vector<std::string> operands;
    const int nScanned = ScanOptions(args, kOptions, kGatewayProgramName, err, apply, operands);
    if (nScanned == kStopParsing) return kExitOk;
    if (nScanned != 0) return nScanned;
    // The gateway takes no operands; only the first stray one is named.
    if (!operands.empty()) {
        return usage("unexpected argument '" + operands.front() +
                     "' (sentences come on standard input, or from the clients of --listen)");
    }
    // The -n and -p conflict is checked after the scan, so "-n -p COM2" and "-p COM2 -n" are both
    // refused. Giving the default, "--port COM1", explicitly also counts. Both options are named
    // as they were spelled.
    if (options.bNoPort && !portOption.empty()) return usage(noPortOption + " and " + portOption + ": choose one");
    // --tx-only sets the bus up for sending only, and --no-port has no bus to set up.
    if (options.bNoPort && options.bTxOnly) return usage(noPortOption + ": without a port there is no line to send on");
    return kExitOk;
}

// Everything goes into out in one insertion. Whether the write succeeded is left for the caller to
// read from the stream's state.
void WriteGatewayUsage(std::ostream& out) {
    out << "Usage: vantrell-gateway [-p COM1|COM2|DEVICE | -n] [--force] [--exit-on-loss]\n"
           "                        [-L [ADDRESS:]PORT] [-t] [-a FORMATS] [-o FORMATS] [-T XX]\n"
           "                        [-e] [-m] [--max-age SECONDS] [--no-realtime] [-v]\n"
           "       vantrell-gateway -l | -h | -V\n"
           "\n"
           "A SeaTalk to NMEA 0183 gateway: each $STALK sentence read becomes that\n"
           "datagram on the SeaTalk bus, and each datagram heard on the bus comes out as a\n"
           "$STALK sentence and as the standard sentences a plotter reads (DPT, MWV, RMC,\n"
           "HDG, RMB, ...). With --accept nmea, standard sentences read (a plotter's RMB,\n"
           "APB and XTE, a GPS's RMC) become data datagrams on the bus too.\n"
           "\n"
           "  -p, --port PORT         COM1 (the default), COM2, or a serial device path\n"
           "                          such as /dev/ttyUSB0 or /dev/serial/by-id/...\n"
           "  -n, --no-port           no serial port: each datagram that would go on the\n"
           "                          bus is taken as heard at once, so $STALK in gives\n"
           "                          standard sentences out and the other way round\n"
           "      --force             use a port even when it is the kernel's console\n"
           "      --exit-on-loss      end (exit 5) when the device goes away, rather\n"
           "                          than wait for it to come back\n"
           "  -L, --listen [ADDRESS:]PORT\n"
           "                          also serve NMEA 0183 clients over TCP (OpenCPN,\n"
           "                          SignalK, nc): each gets every sentence heard and may\n"
           "                          send sentences; ADDRESS is loopback unless given\n"
           "                          (* for every address), PORT 0 takes a free one\n"
           "  -t, --tx-only           for an interface without a receive line: send\n"
           "                          without listening or checking the echo\n"
           "  -a, --accept FORMATS    sentences to take in, comma-separated: stalk (the\n"
           "                          default), psmdst, nmea (standard sentences,\n"
           "                          translated into data datagrams)\n"
           "  -o, --output FORMATS    what each datagram heard comes out as: stalk, nmea,\n"
           "                          or stalk,nmea (the default)\n"
           "  -T, --talker XX         the talker ID of the standard sentences (II)\n"
           "  -e, --echo-own          put out the gateway's own datagrams too, once sent\n"
           "  -m, --monitor           on standard output, one line for a person per\n"
           "                          datagram (time, bytes, meaning) instead of sentences\n"
           "      --max-age SECONDS   give up a datagram that has not gone out this long\n"
           "                          after its sentence came: 1 unless given; fractions\n"
           "                          such as 0.5 are allowed\n"
           "      --no-realtime       do not ask for real-time priority\n"
           "  -v, --verbose           also say what is only news on standard error (the\n"
           "                          port opened, clients coming and going, the counters\n"
           "                          at exit); without it only warnings and errors\n"
           "  -l, --list-ports        show which devices are COM1 and COM2, and the names\n"
           "                          that survive a re-plug\n"
           "  -h, --help              show this help\n"
           "  -V, --version           show the version and the licence\n"
           "\n"
           "Input: lines such as $STALK,86,11,01,FE*4D on standard input (and from TCP\n"
           "clients), ended by LF or CR LF. Fields are one or two hex digits; the checksum\n"
           "is optional and checked when present. A sentence that is malformed, fails its\n"
           "checksum or is not one datagram (3 + the low digit of the second byte long) is\n"
           "refused with a line on standard error; other NMEA sentences are ignored, and\n"
           "so is a format --accept does not name (SignalK writes each command both ways).\n"
           "\n"
           "Translated onto the bus (--accept nmea): RMB, APB, XTE, BWC and BWR give 85\n"
           "and 82 (a pilot's Track mode follows the route), DPT/DBT 00, MWV 10 and 11,\n"
           "VHW 20, VLW 25, MTW 27, RMC, GLL, GGA, VTG and ZDA 50 to 56. Data only, never\n"
           "a keystroke or a command; at most one datagram of a kind a second; never a\n"
           "kind another talker on the bus sends.\n"
           "\n"
           "On the bus: a datagram waits until the line has been idle for 10 bit times\n"
           "(plus a short random wait), then goes out with its bytes back to back. Every\n"
           "byte is compared with its echo from the bus; on a collision the datagram is\n"
           "tried again later, up to 5 times. At most 32 datagrams wait, none longer than\n"
           "--max-age; more are refused, older ones given up: a late command is worse than\n"
           "none. Where it may, the gateway runs at real-time priority, so that a busy\n"
           "machine does not keep a datagram's bytes apart.\n"
           "\n"
           "An adapter pulled out: the datagram going out and those waiting are given up,\n"
           "standard input and the TCP clients stay, and the port is opened again when\n"
           "its name comes back (a /dev/serial/by-id name is the same adapter).\n"
           "\n"
           "Without --listen, the end of standard input ends the gateway once every\n"
           "datagram read has gone out or failed. SIGUSR1 prints the counters on standard\n"
           "error; Ctrl-C, SIGTERM, SIGHUP or Ctrl-\\ (SIGQUIT) finish the datagram on the\n"
           "wire and stop; Ctrl-Z suspends it once the datagram on the wire is whole.\n"
           "\n"
           "Exit status:\n"
           "  0    standard input ended and every datagram went out\n"
           "  2    bad command line\n"
           "  3    standard input ended, and a sentence in it was refused\n"
           "  4    the port could not be opened or set up for SeaTalk\n"
           "  5    a datagram could not be sent, or the port failed (or went away, with\n"
           "       --exit-on-loss)\n"
           "  6    standard output or standard error could not be written\n"
           "  7    the --listen address could not be served\n"
           "  130  stopped by Ctrl-C (SIGINT); SIGTERM gives 143, SIGHUP 129, SIGQUIT 131\n";
}

}  // namespace vantrell
