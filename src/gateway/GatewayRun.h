// SPDX-License-Identifier: GPL-3.0-or-later
// One run of vantrell-gateway: parse the command line, open the port, and
// run the event loop until standard input ends (without --listen) or a
// stop signal comes.
//
// The loop is the one place that waits on more than one thing: the port's
// received characters, standard input, the listening socket and its
// clients, room in the outputs, and the bus's own deadlines (the end of an
// idle wait, an echo's deadline). It waits in ppoll with nanosecond
// timeouts, because an idle wait of 10 bit times is only 2 ms, and with the
// stop signals unblocked only there: a signal is seen at once, and never
// in the middle of a datagram's bytes.
//
// Outputs never block the bus: standard output, standard error and every
// client have a bounded queue (OutputQueue.h). A client that does not read
// is disconnected; standard output that is not read drops sentences and
// says so once; a write error on either standard stream ends the run with
// kExitOutput. Standard error gets warnings and errors only, unless
// --verbose (Gateway.h says why).
//
// TCP clients cannot lock the gateway up: a line that has waited for its
// end for 5 s is dropped, not joined to what the client sends next; a
// client that neither sends nor takes anything for 10 minutes is
// disconnected (a plotter connects again by itself), and the kernel's
// keepalive and a 30 s bound on unacknowledged data find one whose machine
// went away. When all 16 places are taken, a new client still gets in: the
// one idle longest makes room.
//
// An adapter pulled out: a failure that says the device is gone (EIO,
// ENODEV, a hang-up, or the node behind the port's path removed or
// replaced, looked at once a second) is said once; the datagram going out
// and those waiting are given up, the port is let go with its locks, and
// the bus is given a stand-in device that refuses everything until the
// port is back. Standard input, the clients, the gateway's state and the
// counters stay. Once a second the same --port name is opened again with
// every check of a first open; when it works, the bus restarts on it.
// --exit-on-loss ends the run instead, as before.
//
// Stopping: a stop signal ends the reading; datagrams still waiting are
// given up, the one going out finishes (at most 18 characters, 41 ms), the
// counters are printed and the run returns 128 + the signal. A signal that
// comes while ppoll also has a descriptor ready stays pending when ppoll
// returns (the kernel hands it over only when ppoll returns EINTR), so the
// loop takes pending signals itself after every wait: a Ctrl-C that comes
// with the end of standard input is a stop, never an exit 0.
//
// Ctrl-Z: job-control stops are held while the bus looks for the idle line
// a datagram waits for and writes its bytes (BusOptions::jobStops,
// ProgramSignals.h), and nowhere else: one that comes while a datagram goes
// out stops the gateway once its last byte is written, one that comes at
// any other time stops it at once. Listening holds nothing, so a loaded
// bus costs no signal mask calls per character heard. A datagram
// may be waiting for its echo then; its bytes are all on their way, and
// after SIGCONT the next service takes in the echo before it looks at the
// deadline, however long the stop lasted.
#pragma once

#include <signal.h>

#include <csignal>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Gateway.h"
#include "RealTime.h"

namespace vantrell {

class JobStopHolder;
class MonotonicClock;
class RandomSource;
class SerialBackend;
class Sleeper;

// What main's signal handlers fill in.
struct GatewaySignals {
    volatile std::sig_atomic_t stop = 0;      // the first stop signal's number; 0 while none
    volatile std::sig_atomic_t counters = 0;  // SIGUSR1s not yet answered
};

struct GatewayEnvironment {
    SerialBackend& backend;
    Sleeper& portSleeper;  // CSeaTalkPort's, for the open
    MonotonicClock& clock;
    RandomSource& random;
    TimeOfDayAt timeOfDay;
    // Writes --list-ports to its stream and returns the exit code.
    std::function<int(std::ostream&)> listPorts;
    GatewaySignals& signals;
    // The signal mask ppoll waits with: the stop signals and SIGUSR1,
    // blocked everywhere else, are let through here.
    const sigset_t* waitMask = nullptr;
    JobStopHolder* jobStops = nullptr;  // BusOptions::jobStops; null: none held
    // Real-time priority once the port is open, unless --no-realtime; null:
    // never asked for (the tests).
    std::function<RealTimeResult()> enterRealTime = {};
    // Whether its guard put the process back to normal scheduling.
    std::function<bool()> realTimeWithdrawn = {};
    // Whether the process was stopped (SIGSTOP) since last asked (BusOptions::takeStop).
    std::function<bool()> takeStop = {};
    int stdinFd = 0;
    int stdoutFd = 1;
    int stderrFd = 2;
};

// The whole program after main. Returns its exit code (ExitCodes.h).
int RunGatewayProgram(const std::vector<std::string>& args, GatewayEnvironment& env);

}  // namespace vantrell
