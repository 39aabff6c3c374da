// SPDX-License-Identifier: GPL-3.0-or-later
// StopSignals: SIGINT, SIGTERM, SIGHUP and SIGQUIT asking the dialog
// program to end, and the gate that holds Ctrl-Z while a pass goes out.
//
// A stop must never cut a datagram in half or leave the port open behind
// the program, so a signal does not end the process: it is recorded here,
// and the program winds down on its own terms. A pass that is running
// finishes when the rest of it goes out within a second, so its datagram
// is not cut in half (a datagram is at most 18 bytes, 0.6 s on the wire);
// a longer rest, or a second request, stops it after the byte in flight.
// A pause between passes ends at once and no further pass starts. Then the
// open dialogs close, the main dialog's port object is destroyed (which
// closes the device), and the program exits with 128 + the signal.
//
// Request() is all a signal handler calls: it only touches atomics and
// writes a byte to a pipe, both safe in a handler. The user-interface
// thread watches that pipe (WakeFd) and calls Wake(), which also ends a
// Pause() that a worker thread is in.
//
// Ctrl-Z (and SIGTTIN, SIGTTOU; ProgramSignals.h says why) must not stop
// the program in the middle of a pass. The program has threads (the user
// interface, the worker that sends, GTK's own), any of which would take a
// stop where it stands, so every thread blocks the three from the start
// and a thread of the gate's own takes each one that comes (sigwait). It
// hands it to the JobStopGate, which the worker holds around each pass: a
// stop that comes during a pass is carried out when the pass ends, one
// that comes at any other time at once. Unlike the kernel, the gate does
// not let a SIGCONT cancel a stop it holds back; no shell continues a job
// it has not seen stop. With the stops blocked in every thread, a write of
// the program's to its terminal goes through even in the background under
// `stty tostop`.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ProgramSignals.h"
#include "Sleeper.h"

namespace vantrell {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Records a stop asked for by nSignal. Safe inside a signal handler.
    void Request(int nSignal) noexcept;
    // The signal of the first request; 0 while none came.
    int Signal() const noexcept { return m_nFirstSignal.load(); }
    // How many requests came.
    int Count() const noexcept { return m_nCount.load(); }
    bool Requested() const noexcept { return Count() != 0; }

    // Readable once a request has come; the UI thread watches it.
    int WakeFd() const { return m_wakeFds[0]; }
    // On the UI thread, when WakeFd is readable: empties it and ends any
    // Pause in progress.
    void Wake();
    // Makes WakeFd readable again, so the UI thread looks at the request
    // once more (after a send that held it off has ended).
    void Poke() noexcept;

    // Waits ms, or less when a stop has been requested and woken.
    void Pause(std::uint32_t ms);

private:
    std::atomic<int> m_nFirstSignal{0};
    std::atomic<int> m_nCount{0};
    int m_wakeFds[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_bWoken = false;
};

// The pause between passes as a Sleeper: ends early on a stop request.
class StopSignalsPause final : public Sleeper {
public:
    explicit StopSignalsPause(StopSignals& stop) : m_stop(stop) {}
    void SleepMs(std::uint32_t ms) override { m_stop.Pause(ms); }

private:
    StopSignals& m_stop;
};

// The program's own request, fed by the signal handlers.
StopSignals& ProgramStopSignals();

// Decides when a job-control stop is carried out: at once, or, while a
// pass holds the gate, when the hold ends. The gate's mutex is held while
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

// Points SIGINT, SIGTERM, SIGHUP and SIGQUIT at ProgramStopSignals(), and
// the job-control stops at ProgramJobStops(). Must run before the program
// starts any thread: they all inherit the stops blocked. A program it
// starts gets them unblocked again.
void InstallStopSignalHandlers();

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
