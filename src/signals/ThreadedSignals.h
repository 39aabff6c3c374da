// SPDX-License-Identifier: GPL-3.0-or-later
// The signal rules of a program with threads of its own (the dialog: its
// user-interface thread, a worker that sends, GTK's threads).
//
// ProgramSignals.h says why a job-control stop (Ctrl-Z, SIGTTIN, SIGTTOU)
// must wait while a datagram goes out. A program of one thread leaves that
// to the kernel by blocking the three in its thread. A program with
// threads cannot: any of them would take a stop where it stands. So every
// thread blocks the three from the start (StartJobStopWatch must run
// before the program starts any thread: they all inherit the mask), and a
// thread of the watch's own takes each one that comes (sigwait) and hands
// it to a JobStopGate. The code that sends holds the gate around each
// datagram: a stop that comes meanwhile is carried out when the hold ends,
// one that comes at any other time at once. Unlike the kernel, the gate
// does not let a SIGCONT cancel a stop it holds back; no shell continues a
// job it has not seen stop. With the stops blocked in every thread, a write
// to the terminal goes through even in the background under `stty tostop`.
//
// The stop signals (kStopSignals) are the program's own business (its own
// header says how it winds down); BlockedStopSignals keeps them away from a
// thread whose system calls must run undisturbed.
#pragma once

#include <signal.h>

#include <functional>
#include <mutex>

#include "ProgramSignals.h"

namespace vantrell {

// Decides when a job-control stop is carried out: at once, or, while a
// sender holds the gate, when the hold ends. The gate's mutex is held while
// a stop is carried out, so no hold can begin under it.
class JobStopGate final : public JobStopHolder {
public:
    // stop carries out a stop by the signal given and returns once the
    // program has been continued.
    explicit JobStopGate(std::function<void(int)> stop) : m_stop(std::move(stop)) {}

    JobStopGate(const JobStopGate&) = delete;
    JobStopGate& operator=(const JobStopGate&) = delete;

    void Hold() override;
    // Carries out the stop that came during the hold, on the calling
    // thread, once the outermost hold ends.
    void Release() override;
    // A stop that came: carried out now, or at the end of the hold. Those
    // that come during one hold make one stop, by the first signal.
    void Request(int nSignal);

private:
    std::mutex m_mutex;
    std::function<void(int)> m_stop;
    int m_nHolds = 0;
    int m_nWaiting = 0;  // the signal of a stop held back; 0 while none
};

// The program's gate. Its stop raises the signal at the calling thread and
// lets it through there alone, so the signal takes its own action as if it
// had never been held: by default the process stops and the shell sees it
// stopped by that signal; one the program inherited as ignored, or one the
// kernel drops for a group no shell looks after, does nothing.
JobStopGate& ProgramJobStops();

// Blocks the job-control stops in the calling thread, and so in every
// thread it starts from now on, and starts the thread that takes them for
// ProgramJobStops(). A program it starts gets them unblocked again. Call
// once, before any other thread exists.
void StartJobStopWatch();

// Blocks the stop signals in the calling thread for as long as it lives,
// so that threads started meanwhile inherit the mask: a worker writing to
// a serial port must not have its system calls interrupted.
class BlockedStopSignals {
public:
    BlockedStopSignals();
    ~BlockedStopSignals();
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

private:
    sigset_t m_saved{};
};

}  // namespace vantrell
