// SPDX-License-Identifier: GPL-3.0-or-later
// A real window manager on a test's X server: xfwm4, which honours the
// frame a window asks for (the Motif hints) and answers in
// _NET_WM_ALLOWED_ACTIONS, as desktops do. Its settings live on D-Bus, so
// a private session bus runs beside it; HOME is a folder of its own. Both
// go with the object, and with the test process should it be killed.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantrell::test {

class CWindowManager {
public:
    // Starts the window manager on strDisplay (":1") and waits, bounded,
    // until it manages the screen.
    explicit CWindowManager(const std::string& strDisplay);
    ~CWindowManager();

    CWindowManager(const CWindowManager&) = delete;
    CWindowManager& operator=(const CWindowManager&) = delete;

    // False when it did not come up.
    bool Running() const { return m_pid > 0; }

private:
    void Stop();

    pid_t m_busPid = -1;
    pid_t m_pid = -1;
    std::string m_strHome;
};

}  // namespace vantrell::test
