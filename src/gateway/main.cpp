// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-gateway: a SeaTalk to NMEA 0183 gateway, for SignalK's Execute
// connections, OpenCPN over TCP, or a person watching a bus. main only
// wires the real world to the run: the machine's serial ports, the
// monotonic clock, the time of day for --monitor, the signals, the
// job-control stops that wait for a datagram to be whole, real-time
// priority, and whether the process was stopped.
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "ComPortMap.h"
#include "FdStream.h"
#include "GatewayRun.h"
#include "LinuxSerial.h"
#include "PortList.h"
#include "ProgramSignals.h"
#include "Random.h"
#include "RealTime.h"
#include "Sleeper.h"

namespace {

vantrell::GatewaySignals g_signals;

void OnStopSignal(int nSignal) {
    if (g_signals.stop == 0) g_signals.stop = nSignal;
}

void OnCountersSignal(int) { g_signals.counters = g_signals.counters + 1; }

// The handlers run only while the loop waits in ppoll with waitMask: the
// signals are blocked everywhere else, so none lands between a datagram's
// bytes or a port call, and none is missed between a look at the flags and
// the wait.
void InstallSignals(sigset_t& waitMask) {
    sigset_t handled = vantrell::StopSignalSet();
    sigaddset(&handled, SIGUSR1);

    struct sigaction action {};
    action.sa_mask = handled;
    action.sa_handler = OnStopSignal;
    for (const int nSignal : vantrell::kStopSignals) sigaction(nSignal, &action, nullptr);
    action.sa_handler = OnCountersSignal;
    sigaction(SIGUSR1, &action, nullptr);
    // A reader that went away (SignalK stopped) shows as EPIPE, and gets a message.
    signal(SIGPIPE, SIG_IGN);

    // SIGCONT still continues the process; blocked, it also stays pending,
    // which is how TakeStop learns of a SIGSTOP that nothing could hold off.
    sigset_t blocked = handled;
    sigaddset(&blocked, SIGCONT);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    for (const int nSignal : vantrell::kStopSignals) sigdelset(&waitMask, nSignal);
    sigdelset(&waitMask, SIGUSR1);
}

// Whether the process was stopped and continued since the last call: a
// SIGCONT pending, taken.
bool TakeStop() {
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) return false;
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    const timespec now{0, 0};
    sigtimedwait(&cont, nullptr, &now);
    return true;
}

// The local time of day at a moment of the monotonic clock.
vantrell::TimeOfDay TimeOfDayAt(std::uint64_t monotonicUs) {
    timespec wall{};
    timespec mono{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const std::int64_t nowMonoUs = static_cast<std::int64_t>(mono.tv_sec) * 1000000 + mono.tv_nsec / 1000;
    const std::int64_t wallUs = static_cast<std::int64_t>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000 -
                                (nowMonoUs - static_cast<std::int64_t>(monotonicUs));
    const time_t seconds = static_cast<time_t>(wallUs / 1000000);
    tm local{};
    localtime_r(&seconds, &local);
    return vantrell::TimeOfDay{static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                               static_cast<unsigned>(local.tm_sec), static_cast<unsigned>((wallUs / 1000) % 1000)};
}

}  // namespace

int main(int argc, char** argv) {
    vantrell::KeepStandardStreamsTaken();
    sigset_t waitMask;
    InstallSignals(waitMask);
    vantrell::BlockedJobStops jobStops;

    vantrell::SystemRandom random;
    vantrell::GatewayEnvironment env{
        vantrell::SystemSerialBackend(),
        vantrell::SystemSleeper(),
        vantrell::SystemClock(),
        random,
        TimeOfDayAt,
        [](std::ostream& list) { return vantrell::WritePortList(vantrell::ComPortMap().Scan(), list); },
        g_signals,
        &waitMask,
        &jobStops,
    };
    env.enterRealTime = vantrell::EnterRealTime;
    env.realTimeWithdrawn = vantrell::RealTimeWithdrawn;
    env.takeStop = TakeStop;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return vantrell::RunGatewayProgram(args, env);
}
