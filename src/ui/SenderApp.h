// SPDX-License-Identifier: GPL-3.0-or-later
// CSenderApp: starts the program by running the main dialog modally once;
// closing the dialog, in whatever way, ends the program.
//
// The application reads no arguments, settings or environment and writes
// nothing: main() hands wx no arguments at all, so neither wx nor GTK
// parses them, and GTK is told to keep no recent-files list.
//
// A stop request (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the program the
// way the user would: once a send has finished its datagram, the open
// dialogs, boxes and choosers close from the innermost out, the main dialog
// last, and its port object goes with it. main then exits with 128 + the
// signal.
#pragma once

#include <memory>

#include <wx/app.h>

namespace vantrell {

class CSenderApp : public wxApp {
public:
    CSenderApp();
    ~CSenderApp() override;

    // Runs the main dialog; returns false so wx ends without a main loop.
    bool OnInit() override;
    // The exception report has run inside every handler; an exception that
    // still reaches the loop is reported the same way and the program goes on.
    bool OnExceptionInMainLoop() override;

    // True once start-up reached the dialog: wx and the display came up.
    static bool Started();

private:
    class StopWatch;
    void EndForStop();

    std::unique_ptr<StopWatch> m_pStopWatch;
};

}  // namespace vantrell
