// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vantrell {
namespace {

StopSignals* g_pSignalled = nullptr;

void OnStopSignal(int nSignal) {
    if (g_pSignalled != nullptr) g_pSignalled->Request(nSignal);
}

// Every thread blocks the job-control stops, this one included; the stop
// is let through at this thread alone, while the gate's mutex keeps every
// pass from starting.
void StopThisProcess(int nSignal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, nSignal);
    raise(nSignal);
    sigset_t saved;
    pthread_sigmask(SIG_UNBLOCK, &one, &saved);  // taken here, before this returns
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

[[noreturn]] void WatchJobStops() {
    const sigset_t stops = JobStopSignals();
    for (;;) {
        int nSignal = 0;
        if (sigwait(&stops, &nSignal) == 0) ProgramJobStops().Request(nSignal);
    }
}

// A program the dialog starts (the desktop's opener for the help) is not
// ours to keep from stopping.
void UnblockJobStopsInChild() {
    const sigset_t stops = JobStopSignals();
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    if (pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) m_wakeFds[0] = m_wakeFds[1] = -1;
}

StopSignals::~StopSignals() {
    for (const int fd : m_wakeFds) {
        if (fd >= 0) close(fd);
    }
}

void StopSignals::Request(int nSignal) noexcept {
    int nNone = 0;
    m_nFirstSignal.compare_exchange_strong(nNone, nSignal);
    ++m_nCount;
    Poke();
}

void StopSignals::Poke() noexcept {
    // A full pipe already says all there is to say.
    const char ch = 0;
    if (m_wakeFds[1] >= 0) static_cast<void>(write(m_wakeFds[1], &ch, 1));
}

void StopSignals::Wake() {
    char buffer[64];
    if (m_wakeFds[0] >= 0) {
        while (read(m_wakeFds[0], buffer, sizeof buffer) > 0) {
        }
    }
    if (!Requested()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = true;
    }
    m_woken.notify_all();
}

void StopSignals::Pause(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_woken.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bWoken || Requested(); });
}

void JobStopGate::Hold() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nHolds;
}

void JobStopGate::Release() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nHolds == 0 || --m_nHolds > 0 || m_nWaiting == 0) return;
    const int nSignal = m_nWaiting;
    m_nWaiting = 0;
    m_stop(nSignal);
}

void JobStopGate::Request(int nSignal) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nHolds == 0) {
        m_stop(nSignal);
    } else if (m_nWaiting == 0) {
        m_nWaiting = nSignal;
    }
}

StopSignals& ProgramStopSignals() {
    static StopSignals stop;
    return stop;
}

JobStopGate& ProgramJobStops() {
    // Never destroyed: the watching thread may still take a stop while the
    // program exits.
    static JobStopGate& gate = *new JobStopGate(StopThisProcess);
    return gate;
}

void InstallStopSignalHandlers() {
    g_pSignalled = &ProgramStopSignals();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // GTK's poll and the port's waits restart; the request is looked at
    // through the pipe, not through an interrupted call.
    action.sa_flags = SA_RESTART;
    for (const int nSignal : kStopSignals) sigaction(nSignal, &action, nullptr);

    const sigset_t stops = JobStopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    pthread_atfork(nullptr, nullptr, UnblockJobStopsInChild);
    ProgramJobStops();
    std::thread(WatchJobStops).detach();
}

BlockedStopSignals::BlockedStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_saved);
}

BlockedStopSignals::~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }

}  // namespace vantrell
