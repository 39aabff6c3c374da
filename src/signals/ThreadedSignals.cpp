// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadedSignals.h"

#include <pthread.h>

#include <thread>

namespace vantrell {
namespace {

// Every thread blocks the job-control stops, this one included; the stop
// is let through at this thread alone, while the gate's mutex keeps every
// hold from starting.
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

// A program this one starts (the desktop's opener for the help) is not
// ours to keep from stopping.
void UnblockJobStopsInChild() {
    const sigset_t stops = JobStopSignals();
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace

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

JobStopGate& ProgramJobStops() {
    // Never destroyed: the watching thread may still take a stop while the
    // program exits.
    static JobStopGate& gate = *new JobStopGate(StopThisProcess);
    return gate;
}

void StartJobStopWatch() {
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
