// SPDX-License-Identifier: GPL-3.0-or-later
// One run of vantrell-send: read and check the script, open the port, run
// the pass once or N times, report, and return the exit code.
//
// The run is the dialog's Send and Send N times without the dialog: the
// same CSeaTalkPort, the same pass with its command-bit rule, and a pause
// after every pass, the last one included, when --repeat is given. Unlike
// the dialog it reads the script, and checks that it is one datagram,
// before it opens the port, so that a typo in a file name is not hidden
// behind a port error, and before every later pass. What the dialog shows
// in its boxes goes to the streams instead: the echo of each pass on out,
// one line per pass; the device opened, the progress and every failure on
// err. --dry-run opens no port and shows what would go on the wire.
//
// Everything the run touches comes in through SendEnvironment, so a test
// runs it on a simulated port with a simulated clock and reads the wire,
// the streams and the exit code. Nothing here calls exit().
//
// Stopping: main's handlers fill in the StopRequest. A stop that comes
// while a datagram is going out lets it finish when the rest of it takes
// at most a second on the line, so that no listener gets half of one; a
// second stop, or a pass too long to wait for, ends after the byte on the
// wire, never in the middle of one. The pause between passes and a read of
// standard input are cut short. The run then says how far it got and
// returns 128 + the signal's number (130 for Ctrl-C).
//
// Ctrl-Z: a pass is one datagram, so job-control stops are held for the
// whole of each pass (ProgramSignals.h): one that comes during a pass stops
// the program once its last byte has left, one that comes in the pause or
// while standard input is read stops it at once. The progress line, drawn
// during a pass, is written even under `stty tostop` in the background;
// whatever is written between passes stops a background run there.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "SendOptions.h"

namespace vantrell {

class JobStopHolder;
class SerialBackend;
class Sleeper;

struct StopRequest {
    volatile std::sig_atomic_t nSignal = 0;  // the first stop signal; 0 while none has come
    volatile std::sig_atomic_t nCount = 0;   // how many have come (counted up to 2)
};

struct SendEnvironment {
    SerialBackend& backend;
    Sleeper& portSleeper;   // the port's pauses around each byte, run whole
    Sleeper& pauseSleeper;  // the pause between passes, cut short on a stop
    // A monotonic clock in milliseconds: the progress line starts once a
    // send has taken a second.
    std::function<std::uint64_t()> nowMs;
    // Writes --list-ports to its stream and returns the exit code.
    std::function<int(std::ostream&)> listPorts;
    std::ostream& out;
    std::ostream& err;
    const StopRequest& stop;
    bool bProgress = false;     // err is a terminal: draw the progress line
    bool bOutTerminal = false;  // out is a terminal: show the echo's unprintable bytes escaped
    bool bUtf8 = true;          // the terminal reads UTF-8
    int nStdinFd = 0;           // what the script "-" reads
    JobStopHolder* pJobStops = nullptr;  // held for each pass; null: none held
};

// Sends options.strScriptPath as the options say. Returns kExitOk,
// kExitScript, kExitPort, kExitSend, kExitOutput, or kExitSignalBase + the
// stop signal.
int RunSend(const SendOptions& options, SendEnvironment& env);

// The whole program after main: parses args (without the program name),
// then sends, lists the ports, or prints the help or the version.
int RunSendProgram(const std::vector<std::string>& args, SendEnvironment& env);

}  // namespace vantrell
