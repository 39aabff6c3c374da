// SPDX-License-Identifier: GPL-3.0-or-later
#include "SenderApp.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>
#include <wx/modalhook.h>

#include "BlockingWork.h"
#include "ExceptionReport.h"
#include "NoUserFiles.h"
#include "Resource.h"
#include "SenderDialog.h"
#include "StopSignals.h"
#include "TemplateDialog.h"
#include "SenderServices.h"

namespace vantrell {
namespace {

bool g_bStarted = false;

}  // namespace

// Watches the stop request's pipe and every modal dialog, box and chooser
// the program runs, innermost last, so that a stop can close them in turn.
class CSenderApp::StopWatch final : public wxModalDialogHook, public wxEventLoopSourceHandler {
public:
    explicit StopWatch(CSenderApp& app) : m_app(app) {
        Register();
        m_pSource = wxEventLoopBase::AddSourceForFD(ProgramStopSignals().WakeFd(), this, wxEVENT_SOURCE_INPUT);
    }
    ~StopWatch() override {
        delete m_pSource;
        Unregister();
    }

    // The innermost modal dialog, or null.
    wxDialog* Innermost() const { return m_modals.empty() ? nullptr : m_modals.back(); }

    int Enter(wxDialog* pDialog) override {
        m_modals.push_back(pDialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* pDialog) override {
        const auto it = std::find(m_modals.rbegin(), m_modals.rend(), pDialog);
        if (it != m_modals.rend()) m_modals.erase(std::next(it).base());
        // The dialog's loop has returned: the next one out can be ended.
        if (ProgramStopSignals().Requested()) m_app.CallAfter(&CSenderApp::EndForStop);
    }

    void OnReadWaiting() override {
        ProgramStopSignals().Wake();
        m_app.EndForStop();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    CSenderApp& m_app;
    wxEventLoopSource* m_pSource = nullptr;
    std::vector<wxDialog*> m_modals;
};

CSenderApp::CSenderApp() = default;
CSenderApp::~CSenderApp() = default;

bool CSenderApp::Started() { return g_bStarted; }

bool CSenderApp::OnInit() {
    g_bStarted = true;
    wxLog::EnableLogging(true);
    HideRecentFiles();
    m_pStopWatch = std::make_unique<StopWatch>(*this);
    {
        CSenderDialog dialog(RealServices());
        SetTopWindow(&dialog);
        dialog.DoModal();
    }
    m_pStopWatch.reset();
    return false;
}

// Ends the innermost modal loop; its end brings the next call (StopWatch::
// Exit), until the main dialog has ended. A send that runs finishes first:
// when it ends it pokes the request, which comes back here.
void CSenderApp::EndForStop() {
    if (!ProgramStopSignals().Requested() || IsBlockingWorkRunning() || !m_pStopWatch) return;
    wxDialog* pInnermost = m_pStopWatch->Innermost();
    // Its loop is already on its way out; Exit follows.
    if (pInnermost == nullptr || !pInnermost->IsModal()) return;
    TemplateDialog::CloseSystemMenu();
    if (auto* pTemplate = dynamic_cast<TemplateDialog*>(pInnermost)) {
        pTemplate->EndDialog(IDCANCEL);
    } else {
        pInnermost->EndModal(wxID_CANCEL);
    }
}

bool CSenderApp::OnExceptionInMainLoop() {
    ReportException(std::current_exception(), CommandOrigin::Other, *RealServices().pMessages,
                    TemplateDialog::ActiveDialog());
    return true;
}

}  // namespace vantrell
