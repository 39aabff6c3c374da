// SPDX-License-Identifier: GPL-3.0-or-later
#include "XvfbEnvironment.h"

#include <sys/types.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>

#include "NoUserFiles.h"
#include "XvfbServer.h"
#ifdef VANTRELL_TEST_WINDOW_MANAGER
#include <memory>

#include "WindowManager.h"
#endif

namespace vantrell::test {
namespace {

// Installed as wx's assert handler. ADD_FAILURE marks the running test failed but lets it go on,
// instead of wx showing a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "wx assertion at " << file.utf8_str().data() << ":" << line << " in "
                  << func.utf8_str().data() << ": " << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

class XvfbEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        std::string strDisplay;
        // strDisplay receives only the number, hence the ":" added below.
        m_pid = StartXvfb(strDisplay);
        ASSERT_GT(m_pid, 0) << "Xvfb did not start (scripts/setup.sh installs it)";
        setenv("DISPLAY", (":" + strDisplay).c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        // As the program does: the choosers of the tests write no user files.
        KeepNoUserFiles();
#ifdef VANTRELL_TEST_WINDOW_MANAGER
        // Before wx starts, so GTK meets a managed screen from the outset.
        m_pWindowManager = std::make_unique<CWindowManager>(":" + strDisplay);
        // A failed ASSERT returns from SetUp, so wx is not started on an unmanaged screen.
        ASSERT_TRUE(m_pWindowManager->Running()) << "xfwm4 did not start (scripts/setup.sh installs it)";
#endif

        wxSetAssertHandler(FailOnAssert);
        // The storage is static so argv stays valid after SetUp returns.
        static char szName[] = "vantrell-gui-test";
        static char* argv[] = {szName, nullptr};
        int argc = 1;
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "wx could not open the display";
        // Only after a successful start does TearDown call wxEntryCleanup.
        m_bStarted = true;
        HideRecentFiles();
    }

    void TearDown() override {
        // Teardown runs in reverse: wx leaves its display first, then the window manager stops,
        // and the X server goes last.
        if (m_bStarted) wxEntryCleanup();
#ifdef VANTRELL_TEST_WINDOW_MANAGER
        m_pWindowManager.reset();
#endif
        StopXvfb(m_pid);
    }

private:
    pid_t m_pid = -1;
    bool m_bStarted = false;
#ifdef VANTRELL_TEST_WINDOW_MANAGER
    std::unique_ptr<CWindowManager> m_pWindowManager;
#endif
};

}  // namespace

void RegisterXvfbEnvironment() {
    // The static local makes the registration happen once, however often this is called.
    // GoogleTest takes ownership of the environment.
    static const bool bRegistered = (::testing::AddGlobalTestEnvironment(new XvfbEnvironment), true);
    static_cast<void>(bRegistered);
}

namespace {
// This runs during static initialization, so linking the file alone registers the environment
// before any test runs.
const bool kRegistered = (RegisterXvfbEnvironment(), true);
}

}  // namespace vantrell::test
