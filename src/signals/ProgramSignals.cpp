// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramSignals.h"

#include <pthread.h>

namespace vantrell {

namespace {

constexpr int kJobStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int nSignal : kStopSignals) sigaddset(&set, nSignal);
    return set;
}

sigset_t JobStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int nSignal : kJobStops) sigaddset(&set, nSignal);
    return set;
}

void BlockedJobStops::Hold() {
    if (m_nDepth++ > 0) return;
    const sigset_t stops = JobStopSignals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    // Release unblocks only what it blocked: a stop the caller had blocked
    // itself stays so.
    sigemptyset(&m_blocked);
    for (const int nSignal : kJobStops) {
        if (sigismember(&before, nSignal) == 0) sigaddset(&m_blocked, nSignal);
    }
}

void BlockedJobStops::Release() {
    if (m_nDepth == 0 || --m_nDepth > 0) return;
    // A stop that came meanwhile is delivered before this returns.
    pthread_sigmask(SIG_UNBLOCK, &m_blocked, nullptr);
}

}  // namespace vantrell
