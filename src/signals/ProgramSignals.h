// SPDX-License-Identifier: GPL-3.0-or-later
// The signals the programs take over, in one place for all three.
//
// Stop signals. SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) ask
// a program to end. None may end it where it stands: that would leave half
// a datagram on the bus, the port in our settings and our lock file behind.
// Each program catches them all and winds down on its own terms (its own
// header says how), then exits with 128 + the first signal's number.
//
// Job-control stops. Ctrl-Z sends SIGTSTP; a terminal sends SIGTTIN to a
// background job that reads it, and SIGTTOU to one that writes to it under
// `stty tostop`, to every process of the job (so also to ours when another
// program in its pipeline reads the terminal). Each stops a process where
// it stands. A sender stopped between two bytes of a datagram leaves half
// of it on the bus the autopilot listens to, and sends the rest whenever
// it goes on, after whatever other talkers said meanwhile.
//
// So the programs hold these three stops while a datagram goes out: one
// that comes meanwhile waits, and takes effect as soon as the datagram's
// last byte has left; one that comes between datagrams (in a pause,
// reading input, idle) stops the program at once, as it always did. After
// SIGCONT the program goes on where it stood. SIGSTOP cannot be held, and
// no terminal sends it.
//
// The sending code sees a JobStopHolder, and holds it for a scope with
// HeldJobStops. A program of one thread uses BlockedJobStops, which leaves
// the work to the kernel: the three signals keep whatever action they had
// (normally the default: stop) and are blocked in the calling thread while
// held. The kernel keeps one that comes pending, delivers it the moment the
// hold ends, and drops it should a SIGCONT come first, as it drops any stop
// not yet taken; the shell sees the process stopped by the signal that was
// sent. While held, a write to the terminal goes through despite tostop
// (the kernel lets a thread that blocks SIGTTOU write), which is what the
// progress line of a pass needs; a read would fail with EIO instead of
// stopping, so nothing reads a terminal while it holds. A program with
// threads of its own needs a holder that speaks for all of them (the
// dialog's, ThreadedSignals.h).
#pragma once

#include <signal.h>

namespace vantrell {

// The signals that ask a program to stop.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// kStopSignals as a set.
sigset_t StopSignalSet();

// SIGTSTP, SIGTTIN and SIGTTOU.
sigset_t JobStopSignals();

class JobStopHolder {
public:
    virtual ~JobStopHolder() = default;
    // From now on a job-control stop waits...
    virtual void Hold() = 0;
    // ...until now, when one that came meanwhile takes effect: the call
    // returns once the program has been continued. Holds nest: only the
    // Release of the outermost one lets a stop through.
    virtual void Release() = 0;
};

// Holds for the life of the scope. A null holder holds nothing (the tests,
// which drive the sending code without signals).
class HeldJobStops {
public:
    explicit HeldJobStops(JobStopHolder* pHolder) : m_pHolder(pHolder) {
        if (m_pHolder != nullptr) m_pHolder->Hold();
    }
    ~HeldJobStops() {
        if (m_pHolder != nullptr) m_pHolder->Release();
    }
    HeldJobStops(const HeldJobStops&) = delete;
    HeldJobStops& operator=(const HeldJobStops&) = delete;

private:
    JobStopHolder* m_pHolder;
};

// The holder of a program of one thread: the stops blocked in the calling
// thread while held. Hold and Release must come from the same thread.
class BlockedJobStops final : public JobStopHolder {
public:
    void Hold() override;
    void Release() override;

private:
    int m_nDepth = 0;
    sigset_t m_blocked{};  // those this hold blocked, which were not blocked before
};

}  // namespace vantrell
