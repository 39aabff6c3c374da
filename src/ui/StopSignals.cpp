// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace vantrell {
namespace {

StopSignals* g_pSignalled = nullptr;

void OnStopSignal(int nSignal) {
    if (g_pSignalled != nullptr) g_pSignalled->Request(nSignal);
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
    if (m_wakeFds[1] >= 0) {
        [[maybe_unused]] const ssize_t written = write(m_wakeFds[1], &ch, 1);
    }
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

StopSignals& ProgramStopSignals() {
    static StopSignals stop;
    return stop;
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

    StartJobStopWatch();
}

}  // namespace vantrell
