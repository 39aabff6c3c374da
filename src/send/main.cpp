// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-send: sends a command script onto a SeaTalk bus from a terminal,
// an SSH session or cron. main only wires the real world to the run: the
// machine's serial ports, real pauses, a monotonic clock, the standard
// streams, the signals that stop a send, and the job-control stops that
// wait for a datagram to be whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "ComPortMap.h"
#include "FdStream.h"
#include "LinuxSerial.h"
#include "PortList.h"
#include "ProgramSignals.h"
#include "SendRun.h"
#include "Sleeper.h"
#include "StoppableSleeper.h"
#include "TerminalText.h"

namespace {

vantrell::StopRequest g_stop;

// Every signal counts: the first asks the send to stop once the datagram
// on the wire is whole, a second one after the byte on the wire. The
// handler stays installed, so no signal kills the program in the middle of
// a byte or leaves the port as the send had set it.
void OnStopSignal(int nSignal) {
    if (g_stop.nSignal == 0) g_stop.nSignal = nSignal;
    if (g_stop.nCount < 2) g_stop.nCount = g_stop.nCount + 1;
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_mask = vantrell::StopSignalSet();
    // Restarted, so that the port's calls never fail for a signal; every
    // wait that must notice one (the pause, a read of standard input, a
    // blocked write) polls, and poll and the sleeps are never restarted.
    action.sa_flags = SA_RESTART;
    for (const int nSignal : vantrell::kStopSignals) sigaction(nSignal, &action, nullptr);
    // A reader that went away shows as EPIPE, and gets a message.
    signal(SIGPIPE, SIG_IGN);
}

std::uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
    vantrell::KeepStandardStreamsTaken();
    InstallStopHandlers();

    vantrell::FdStreamBuf outBuffer(STDOUT_FILENO, &g_stop.nSignal);
    vantrell::FdStreamBuf errBuffer(STDERR_FILENO, &g_stop.nSignal);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    err.setf(std::ios::unitbuf);

    vantrell::StoppableSleeper pauseSleeper(g_stop.nSignal);
    vantrell::BlockedJobStops jobStops;
    vantrell::SendEnvironment env{
        vantrell::SystemSerialBackend(),
        vantrell::SystemSleeper(),
        pauseSleeper,
        MonotonicMs,
        [](std::ostream& list) { return vantrell::WritePortList(vantrell::ComPortMap().Scan(), list); },
        out,
        err,
        g_stop,
        isatty(STDERR_FILENO) == 1,
        isatty(STDOUT_FILENO) == 1,
        vantrell::LocaleIsUtf8(),
        STDIN_FILENO,
        &jobStops,
    };
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return vantrell::RunSendProgram(args, env);
}
