// SPDX-License-Identifier: GPL-3.0-or-later
// StopSignals: SIGINT, SIGTERM, SIGHUP and SIGQUIT asking the dialog
// program to end.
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
// Ctrl-Z waits for a pass to be whole through the gate of a program with
// threads (ThreadedSignals.h), which the worker holds around each pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Sleeper.h"
#include "ThreadedSignals.h"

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

// Points SIGINT, SIGTERM, SIGHUP and SIGQUIT at ProgramStopSignals(), and
// the job-control stops at ProgramJobStops(). Must run before the program
// starts any thread: they all inherit the stops blocked. A program it
// starts gets them unblocked again.
void InstallStopSignalHandlers();

}  // namespace vantrell
