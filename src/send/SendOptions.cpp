// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendOptions.h"

#include <optional>
#include <ostream>
#include <vector>

#include "ExitCodes.h"
#include "OptionScan.h"

namespace vantrell {

namespace {

// Each id ties one kOptions entry to its case in ParseSendOptions' switch. In kOptions the short
// letter is 0 where an option has no short form, and the third field is true for exactly the
// options whose case reads a value.
enum OptionId : int { kPort, kForce, kRepeat, kInterval, kDryRun, kNoCheck, kListPorts, kHelp, kVersion };

// --force and --no-check have no short form on purpose: the switches that
// let bytes onto a console or a wrong datagram onto the bus are spelled out.
const std::vector<OptionSpec> kOptions = {
    {"port", 'p', true, kPort},
    {"force", 0, false, kForce},
    {"repeat", 'r', true, kRepeat},
    {"interval", 'i', true, kInterval},
    {"dry-run", 'n', false, kDryRun},
    {"no-check", 0, false, kNoCheck},
    {"list-ports", 'l', false, kListPorts},
    {"help", 'h', false, kHelp},
    {"version", 'V', false, kVersion},
};

// Fixes the program name. The qualified call with three arguments reaches the shared helper, not
// this two-argument wrapper.
int UsageError(std::ostream& err, const std::string& strWhy) { return vantrell::UsageError(err, kSendProgramName, strWhy); }

}  // namespace

int ParseSendOptions(const std::vector<std::string>& args, SendOptions& options, std::ostream& err) {
    // The options are reset first, so nothing from an earlier parse or from the caller's object
    // survives; the defaults come from SendOptions.
    options = SendOptions{};
    std::vector<std::string> scripts;

    // Returns 0 to go on, kStopParsing to end the scan, which ParseSendOptions turns into kExitOk,
    // or the code a usage helper returned after writing its message.
    auto apply = [&](const OptionSpec& spec, const std::string& name, const std::string& value) -> int {
        switch (spec.id) {
            case kHelp:
                options.action = SendOptions::Action::Help;
                // Help and version stop the scan, so later arguments are never checked, and
                // whichever of the two comes first wins.
                return kStopParsing;
            case kVersion:
                options.action = SendOptions::Action::Version;
                return kStopParsing;
            case kListPorts:
                options.action = SendOptions::Action::ListPorts;
                // Listing does not stop the scan: later options are still read, and a script given
                // with it is refused after the scan.
                return 0;
            case kDryRun:
                options.bDryRun = true;
                return 0;
            case kNoCheck:
                // Nothing on the command line sets bCheck back to true once this is seen.
                options.bCheck = false;
                return 0;
            case kForce:
                options.bForce = true;
                return 0;
            case kPort: {
                const std::optional<std::string> port = ParsePortName(value);
                // Only a name ParsePortName accepts is stored, in the form it returns; BadPortName
                // writes the message and gives the exit code.
                if (!port) return BadPortName(err, kSendProgramName, name, value);
                options.strPort = *port;
                return 0;
            }
            case kRepeat: {
                bool bTooLarge = false;
                const std::optional<std::uint64_t> count = ParseCount(value, bTooLarge);
                // ParseCount sets bTooLarge to tell an overflowing count from a malformed one, so
                // the two get different messages.
                if (!count) {
                    return UsageError(err, bTooLarge ? name + ": '" + value + "' is too large"
                                                     : name + ": '" + value + "' is not a whole number of 0 or more");
                }
                // bRepeat is set even for a count of 0, so Passes() gives 0 and the send goes out
                // no times.
                options.bRepeat = true;
                options.nRepeat = *count;
                return 0;
            }
            case kInterval: {
                bool bTooLarge = false;
                const std::optional<std::uint32_t> ms = ParseSeconds(value, bTooLarge);
                // The value comes back in milliseconds as a 32-bit number, so 4294967 seconds is
                // the largest whole count that fits (4294967000 ms).
                if (!ms) {
                    return UsageError(err, bTooLarge ? name + ": '" + value + "' is too large (at most 4294967 seconds)"
                                                     : name + ": '" + value +
                                                           "' is not a number of seconds (such as 1, 0.25 or 0)");
                }
                // The interval is stored even without --repeat; only the repeated send pauses.
                options.nIntervalMs = *ms;
                return 0;
            }
            // Every id in kOptions has its own case; any other id is ignored.
            default:
                return 0;
        }
    };

    // Arguments that are not options are collected in scripts, in order.
    const int nScanned = ScanOptions(args, kOptions, kSendProgramName, err, apply, scripts);
    if (nScanned == kStopParsing) return kExitOk;
    if (nScanned != 0) return nScanned;

    // Listing is settled before any script is required, so -l alone is a whole command line.
    if (options.action == SendOptions::Action::ListPorts) {
        if (!scripts.empty()) return UsageError(err, "--list-ports takes no script ('" + scripts.front() + "')");
        return kExitOk;
    }
    if (scripts.empty()) return UsageError(err, "no script given");
    // The second name is quoted as the surplus one, whatever follows it.
    if (scripts.size() > 1) return UsageError(err, "one script at a time ('" + scripts[1] + "' is one too many)");
    // A name that is an empty argument is refused here, before any file is opened.
    if (scripts.front().empty()) return UsageError(err, "the script's name is empty");
    options.strScriptPath = scripts.front();
    return kExitOk;
}

// The text restates the options of kOptions, the defaults and the exit codes, so a change to any
// of them needs the text changed too.
void WriteSendUsage(std::ostream& out) {
    out << "Usage: vantrell-send [-p COM1|COM2|DEVICE] [--force] [-r N] [-i SECONDS] [-n] [--no-check]\n"
           "                     SCRIPT\n"
           "       vantrell-send -l | -h | -V\n"
           "\n"
           "Sends a command script onto a SeaTalk bus as one datagram, once or N times.\n"
           "\n"
           "  -p, --port PORT         COM1 (the default), COM2, or a serial device path\n"
           "                          such as /dev/ttyUSB0 or /dev/serial/by-id/...\n"
           "      --force             send even on a port that is the kernel's console\n"
           "                          (other programs' locks are always honoured)\n"
           "  -r, --repeat N          send the script N times (0 or more), pausing after\n"
           "                          every pass, the last one included; without --repeat\n"
           "                          it goes out once, with no pause\n"
           "  -i, --interval SECONDS  the pause with --repeat: 1 unless given; fractions\n"
           "                          such as 0.25, and 0, are allowed\n"
           "  -n, --dry-run           open no port; show for each pass the characters it\n"
           "                          would put on the wire (* marks the command bit),\n"
           "                          the check's verdict, what the datagram means and\n"
           "                          the time on the line\n"
           "      --no-check          send each pass as it reads, even when it is not one\n"
           "                          datagram or a number is not written as one byte\n"
           "  -l, --list-ports        show which devices are COM1 and COM2, why others do\n"
           "                          not count, and the names that survive a re-plug\n"
           "  -h, --help              show this help\n"
           "  -V, --version           show the version and the licence\n"
           "\n"
           "Script: a file of hexadecimal numbers separated by blanks, tabs or line ends,\n"
           "one byte each, at most 1 MiB; - reads it from standard input once, for every\n"
           "pass. The first byte of a pass carries the SeaTalk command bit. A number\n"
           "reads like C's %x and its low byte is sent. A keystroke datagram:\n"
           "    86 21 01 FE\n"
           "\n"
           "Check: before a pass goes out, its bytes must make one datagram, 3 + the low\n"
           "digit of the second byte long (86 21 01 FE: 3 + 1), and every number must be\n"
           "one byte written as 86, 0x86, 0X86, +86, -1 or 86h (at most two significant\n"
           "digits), so that a typo such as 2l cannot send 02. A pass that fails sends\n"
           "nothing, and the message says where the script is wrong.\n"
           "\n"
           "Ports: COM1 is the machine's first serial port and COM2 its second, counting\n"
           "on-board UARTs with hardware behind them (ttyS*, then ttyAMA*) before USB\n"
           "adapters (ttyUSB*, then ttyACM*), each kind by number; the kernel's console\n"
           "never counts. Opening a port needs membership of the 'dialout' group. A port\n"
           "another program holds (by flock, TIOCEXCL or a lock file in /run/lock) is\n"
           "busy; while sending, vantrell-send holds all three, and on exit it puts the\n"
           "port's settings and modem lines back as it found them. The script is read\n"
           "and checked before the port is opened.\n"
           "\n"
           "Output: each pass's numbers, run together, as one line on standard output;\n"
           "the device opened, progress on a terminal, and errors on standard error.\n"
           "On a terminal, bytes that are not printable show as \\xHH.\n"
           "\n"
           "Stopping: Ctrl-C (SIGINT), SIGTERM, SIGHUP or Ctrl-\\ (SIGQUIT) stop the send.\n"
           "A datagram under way is finished first when that takes at most a second, so\n"
           "that none is cut in half; a second Ctrl-C stops after the byte on the wire.\n"
           "Ctrl-Z suspends the send; during a pass, once its datagram is whole.\n"
           "\n"
           "Exit status:\n"
           "  0    sent (--repeat 0 sends nothing and succeeds)\n"
           "  2    bad command line\n"
           "  3    the script could not be read, or failed the check\n"
           "  4    the port could not be opened\n"
           "  5    a byte could not be sent\n"
           "  6    standard output or standard error could not be written\n"
           "  130  stopped by Ctrl-C (SIGINT); SIGTERM gives 143, SIGHUP 129, SIGQUIT 131\n";
}

// The shared version writer, given this program's name.
void WriteSendVersion(std::ostream& out) { WriteProgramVersion(out, kSendProgramName); }

}  // namespace vantrell
