// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time priority for the gateway, where the process may have it.
//
// Between two bytes of a datagram that need different parities the
// gateway waits for the transmitter to empty and reprograms the UART; the
// line stays idle meanwhile. On a busy machine the scheduler may leave the
// gateway waiting for a processor longer than the 10 bit times (2 ms) after
// which any device may start talking in the middle of the datagram. Under
// SCHED_FIFO the gateway runs the moment its wait ends, whatever else the
// machine is doing; with its memory locked, no page fault sends it to the
// disk on the way. Everything else (the tty layer's work queue, other
// programs) still gets the processor whenever the gateway waits, which is
// nearly always: it sleeps in ppoll, in the transmitter wait, and nowhere
// spins.
//
// A bug that made it spin all the same must not freeze the machine (a
// Raspberry Pi with one core would stand still). Two guards: the kernel's
// own throttling leaves other tasks 5% of each second, and RLIMIT_RTTIME
// bounds the processor time the gateway may take without once waiting: at
// 200 ms the kernel sends SIGXCPU, whose handler puts the process back to
// normal scheduling at once (and the kernel kills a process that ignores it
// at 2 s). The program then says so, once.
//
// Who may: root, a process with CAP_SYS_NICE, or one whose RLIMIT_RTPRIO
// allows a priority (a systemd unit's LimitRTPRIO=, a line in
// /etc/security/limits.conf). The priority is a modest 20, below the
// kernel's interrupt threads (50), or the limit's when that is lower.
// Memory: all of it, now and later, where RLIMIT_MEMLOCK is unlimited or
// the process has CAP_IPC_LOCK; otherwise only what is mapped now, which a
// later allocation cannot then fail on.
#pragma once

#include <string>

namespace vantrell {

struct RealTimeResult {
    bool scheduled = false;  // SCHED_FIFO is in force
    int priority = 0;
    bool memoryLocked = false;
    std::string text;        // one line for a person: what it got, or why not
};

// Asks for SCHED_FIFO and locked memory for the calling process (one
// thread), with the guard above and its SIGXCPU handler installed. Never
// fails the program: what could not be had is said in the result.
RealTimeResult EnterRealTime();

// Back to normal scheduling. Async-signal-safe: the SIGXCPU handler calls
// it.
void LeaveRealTime();

// Whether the guard fired: the process was found using the processor
// without waiting and put back to normal scheduling. Async-signal-safe.
bool RealTimeWithdrawn();

}  // namespace vantrell
