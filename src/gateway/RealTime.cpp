// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealTime.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

namespace vantrell {

namespace {

constexpr int kPriority = 20;
constexpr rlim_t kRunWithoutWaitUs = 200000;
constexpr rlim_t kKillAfterUs = 2000000;
constexpr int kCapIpcLock = 14;

// Written only by the SIGXCPU handler and read by RealTimeWithdrawn; sig_atomic_t keeps that write
// whole.
volatile std::sig_atomic_t g_withdrawn = 0;

void OnXcpu(int) {
    LeaveRealTime();
    g_withdrawn = 1;
}

// Whether the effective capabilities hold CAP_IPC_LOCK, read from
// /proc/self/status without linking libcap.
bool MayLockWithoutLimit() {
    rlimit limit{};
    // An unlimited RLIMIT_MEMLOCK already lets MCL_FUTURE lock every later mapping, so the
    // capability check is not needed.
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at 0 tests the prefix; substr(7) skips the seven characters of the key, and stoull
        // in base 16 reads the mask past the leading whitespace.
        if (line.rfind("CapEff:", 0) != 0) continue;
        const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
        // The bit numbered kCapIpcLock in the effective mask; for example a mask of 0x4000 gives
        // true.
        return (caps >> kCapIpcLock & 1) != 0;
    }
    // No CapEff line, or a file that could not be opened, counts as not having the capability.
    return false;
}

}  // namespace

void LeaveRealTime() {
    sched_param normal{};
    normal.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &normal);
}

bool RealTimeWithdrawn() { return g_withdrawn != 0; }

RealTimeResult EnterRealTime() {
    RealTimeResult result;
    // The guard first: no moment under SCHED_FIFO without it.
    struct sigaction action {};
    action.sa_handler = OnXcpu;
    sigemptyset(&action.sa_mask);
    // Installed before the limit is set, so the first SIGXCPU reaches OnXcpu instead of the
    // default action.
    sigaction(SIGXCPU, &action, nullptr);
    const rlimit guard{kRunWithoutWaitUs, kKillAfterUs};
    const bool guarded = setrlimit(RLIMIT_RTTIME, &guard) == 0;

    int priority = kPriority;
    sched_param param{};
    param.sched_priority = priority;
    int err = 0;
    if (guarded) {
        // SCHED_RESET_ON_FORK keeps children from inheriting SCHED_FIFO.
        if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
            err = errno;
            // An rtprio limit below ours is still worth having.
            rlimit allowed{};
            // Example: an rtprio limit of 10 retries at priority 10; a limit of 0, or of 20 and
            // above, leaves the EPERM as it is.
            if (err == EPERM && getrlimit(RLIMIT_RTPRIO, &allowed) == 0 && allowed.rlim_cur > 0 &&
                allowed.rlim_cur < static_cast<rlim_t>(priority)) {
                priority = static_cast<int>(allowed.rlim_cur);
                param.sched_priority = priority;
                err = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
            }
        }
    }
    // Without the RTTIME guard SCHED_FIFO is never asked for, so scheduled stays false.
    result.scheduled = guarded && err == 0;
    result.priority = result.scheduled ? priority : 0;

    const int lockFlags = MayLockWithoutLimit() ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT;
    // errno is read at once, before the text is built.
    const int lockErr = mlockall(lockFlags) == 0 ? 0 : errno;
    result.memoryLocked = lockErr == 0;

    if (!result.scheduled) {
        result.text = std::string("no real-time priority (") +
                      (guarded ? std::strerror(err) : "RLIMIT_RTTIME could not be set") +
                      "; it needs root, CAP_SYS_NICE or an rtprio limit, such as a service's LimitRTPRIO=): on a "
                      "busy machine the bytes of a datagram may be kept apart";
    } else {
        result.text = "real-time priority " + std::to_string(priority) + " (SCHED_FIFO)";
    }
    if (result.memoryLocked) {
        result.text += (lockFlags & MCL_FUTURE) != 0 ? ", memory locked" : ", memory mapped so far locked";
    } else {
        result.text += std::string(", memory not locked (") + std::strerror(lockErr) + ")";
    }
    return result;
}

}  // namespace vantrell
