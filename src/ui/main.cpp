// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell: the program starts the application and does nothing else.
//
// Arguments are accepted and ignored: wx and GTK get the program's name
// only, so no option of theirs can change how the program starts. Before
// GTK starts, it is kept from writing the user's files (NoUserFiles.h).
//
// The exit status: 0 when the dialog was closed, 1 when there was no
// display to show it on, 128 + the signal when a stop signal ended it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/log.h>

#include "AppInfo.h"
#include "NoUserFiles.h"
#include "SenderApp.h"
#include "StopSignals.h"

wxIMPLEMENT_APP_NO_MAIN(vantrell::CSenderApp);

namespace {

// The variable's bytes as a terminal can show them: what is not printable
// ASCII is written as \xNN.
std::string Printable(const char* psz) {
    std::string strOut;
    for (; *psz != '\0'; ++psz) {
        const auto byte = static_cast<unsigned char>(*psz);
        if (byte >= 0x20 && byte < 0x7F) {
            strOut += *psz;
        } else {
            char szEscape[5];
            std::snprintf(szEscape, sizeof szEscape, "\\x%02x", byte);
            strOut += szEscape;
        }
    }
    return strOut;
}

}  // namespace

int main(int argc, char** argv) {
    static_cast<void>(argc);
    vantrell::InstallStopSignalHandlers();
    vantrell::KeepNoUserFiles();
    // wx's own complaint about a missing display would come twice and name
    // GTK; the program says it once, below. The app turns logging back on.
    wxLog::EnableLogging(false);
    char* programOnly[] = {argv[0], nullptr};
    int nArgs = 1;
    wxEntry(nArgs, programOnly);
    if (!vantrell::CSenderApp::Started()) {
        const char* pszDisplay = std::getenv("DISPLAY");
        if (pszDisplay == nullptr || *pszDisplay == '\0') {
            std::fprintf(stderr, "%s: no display to show the dialog on: DISPLAY is not set\n",
                         vantrell::AppTitle().c_str());
        } else {
            std::fprintf(stderr, "%s: cannot open the display %s\n", vantrell::AppTitle().c_str(),
                         Printable(pszDisplay).c_str());
        }
        return 1;
    }
    if (const int nSignal = vantrell::ProgramStopSignals().Signal()) return 128 + nSignal;
    return 0;
}
