// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "XvfbServer.h"

namespace vantrell::test {
namespace {

// True once a window manager has announced itself on the root window.
bool IsManaged(Display* pDisplay) {
    // Only the property's existence is tested: it must be present with exactly one item of type
    // WINDOW. The window ID it holds is not checked.
    const Atom check = XInternAtom(pDisplay, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0;
    unsigned long nAfter = 0;
    unsigned char* pData = nullptr;
    const int nStatus = XGetWindowProperty(pDisplay, DefaultRootWindow(pDisplay), check, 0, 1, False, XA_WINDOW, &type,
                                           &nFormat, &nItems, &nAfter, &pData);
    // When the property is missing, or has a type other than XA_WINDOW, nItems comes back 0, so
    // the screen counts as unmanaged.
    const bool bManaged = nStatus == Success && nItems == 1;
    if (pData != nullptr) XFree(pData);
    return bManaged;
}

// Runs argv with the test's death as its end; extra holds NAME=value pairs
// for its environment, and stdout goes to nStdout (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int nStdout) {
    const pid_t pid = fork();
    // The parent gets the child's pid, or -1 when fork failed, and returns here. Only the child
    // runs the lines below.
    if (pid != 0) return pid;
    // The kernel sends the child SIGTERM when its parent dies, so no window manager or bus
    // outlives a killed test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // putenv keeps the string's pointer instead of copying it. The strings in extra live on in the
    // child until execvp replaces it.
    for (const std::string& strPair : extra) putenv(const_cast<char*>(strPair.c_str()));
    const int nNull = open("/dev/null", O_RDWR);
    // When nStdout is a pipe's write end, the child's first line of output reaches the parent's
    // ReadFirstLine.
    dup2(nStdout >= 0 ? nStdout : nNull, STDOUT_FILENO);
    dup2(nNull, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& strArg : argv) args.push_back(const_cast<char*>(strArg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. The exit closes the pipe, so the parent reads an empty line
    // instead of hanging.
    _exit(127);
}

}  // namespace

CWindowManager::CWindowManager(const std::string& strDisplay) {
    // mkdtemp fills in the Xs in place. If it fails, m_pid stays -1 and Running() reports false.
    char szHome[] = "/tmp/vantrell-wm-XXXXXX";
    if (mkdtemp(szHome) == nullptr) return;
    m_strHome = szHome;

    int fds[2];
    if (pipe(fds) != 0) return;
    m_busPid = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, fds[1]);
    // The parent's copy of the write end must be closed, or ReadFirstLine would never see end of
    // file if dbus-daemon dies silently.
    close(fds[1]);
    const std::string strBus = ReadFirstLine(fds[0], 10000);
    // An empty line means no address came within 10 s. Stop then ends the daemon and removes the
    // home folder.
    if (strBus.empty()) {
        Stop();
        return;
    }
    m_pid = Spawn({"xfwm4", "--compositor=off", "--sm-client-disable"},
                  {"DISPLAY=" + strDisplay, "HOME=" + m_strHome, "NO_AT_BRIDGE=1", "XDG_CONFIG_HOME=" + m_strHome,
                   "DBUS_SESSION_BUS_ADDRESS=" + strBus},
                  -1);

    // If this connection cannot be opened, the loop never runs, bManaged stays false, and
    // everything is stopped.
    Display* pDisplay = XOpenDisplay(strDisplay.c_str());
    bool bManaged = false;
    // A bound on the wait only, so a missing window manager fails instead
    // of hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pDisplay != nullptr && m_pid > 0 && std::chrono::steady_clock::now() < giveUp) {
        if ((bManaged = IsManaged(pDisplay))) break;
        // A window manager that has already exited is reaped. Setting m_pid to -1 ends the loop at
        // once instead of after 30 s.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pDisplay != nullptr) XCloseDisplay(pDisplay);
    // Stop leaves m_pid at -1, which Running() reports as failure.
    if (!bManaged) Stop();
}

CWindowManager::~CWindowManager() { Stop(); }

void CWindowManager::Stop() {
    // The window manager is stopped before its bus. Each child is reaped, and -1 marks it so a
    // second Stop from the destructor does nothing.
    for (pid_t* pPid : {&m_pid, &m_busPid}) {
        if (*pPid > 0) {
            kill(*pPid, SIGTERM);
            waitpid(*pPid, nullptr, 0);
            *pPid = -1;
        }
    }
    if (!m_strHome.empty()) {
        std::error_code ignored;
        // The error_code overload reports failures instead of throwing, which matters since this
        // runs from the destructor.
        std::filesystem::remove_all(m_strHome, ignored);
        m_strHome.clear();
    }
}

}  // namespace vantrell::test
