// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of vantrell-send:
//
//   vantrell-send [-p COM1|COM2|DEVICE] [--force] [-r N] [-i SECONDS] [-n] [--no-check] SCRIPT
//   vantrell-send -l | -h | -V
//
// Every option has a long form (--port) and most a short one (-p), in the
// way of GNU tools: a long option takes its value as the next argument or
// after '=' (--repeat=3), a short one as the next argument or stuck to it
// (-r3), and short flags may share one dash (-nl). "--" ends the options, so
// a script whose name begins with '-' can still be named; "-" alone is
// standard input. When an option is given twice the last one counts, which
// lets a wrapper script set a default that its caller overrides.
//
// Numbers are checked strictly, because a cron job that typed "--repeat 1O"
// should hear about it instead of sending once or forever: --repeat is a
// decimal count without sign, --interval a decimal number of seconds with at
// most a fraction, no sign and no exponent.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vantrell {

inline constexpr const char* kSendProgramName = "vantrell-send";
inline constexpr std::uint32_t kDefaultIntervalMs = 1000;

struct SendOptions {
    enum class Action { Send, ListPorts, Help, Version };

    Action action = Action::Send;
    // "COM1", "COM2" (always upper case here) or a device path beginning
    // with '/'.
    std::string strPort = "COM1";
    // --force: send on a port that is the kernel's console. Locks other
    // programs hold are honoured all the same.
    bool bForce = false;
    // Without --repeat the script goes out once with no pause, like the
    // dialog's Send; with it, nRepeat passes, each followed by the pause,
    // the last one included, like Send N times.
    bool bRepeat = false;
    std::uint64_t nRepeat = 1;
    std::uint32_t nIntervalMs = kDefaultIntervalMs;
    // "-" for standard input.
    std::string strScriptPath;
    // Each pass must be one datagram, every number written as one byte;
    // --no-check sends whatever the script holds.
    bool bCheck = true;
    // Show what would go on the wire; open no port.
    bool bDryRun = false;

    bool ReadsStandardInput() const { return strScriptPath == "-"; }

    // How many passes the options ask for.
    std::uint64_t Passes() const { return bRepeat ? nRepeat : 1; }
};

// Reads args (the command line without the program name) into options.
// Returns kExitOk when the options are good, else kExitUsage after writing
// the reason and a pointer to --help to err. --help and --version end the
// parse where they stand, so "vantrell-send --help --bogus" shows the help.
int ParseSendOptions(const std::vector<std::string>& args, SendOptions& options, std::ostream& err);

// "--help" text and "--version" text.
void WriteSendUsage(std::ostream& out);
void WriteSendVersion(std::ostream& out);

}  // namespace vantrell
