// SPDX-License-Identifier: GPL-3.0-or-later
#include "SenderDialog.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "AboutDialog.h"
#include "AppIcon.h"
#include "BlockingWork.h"
#include "DataExchange.h"
#include "Resource.h"
#include "SeaTalkPort.h"
#include "SeaTalkWire.h"
#include "Sleeper.h"
#include "StopSignals.h"
#include "UiText.h"

namespace vantrell {
namespace {

std::string InParens(const std::string& strText) { return strText.empty() ? std::string() : " (" + strText + ")"; }

// Why the port failed, as advice: the status box keeps its fixed texts.
std::string PortProblem(const CSeaTalkPort& port) {
    const SerialError& error = port.LastError();
    switch (error.kind) {
        case SerialErrorKind::NotFound: {
            if (!port.DevicePath().empty()) return "not found: is the adapter plugged in?";
            // The backend names a console it passed over after "; ".
            const std::size_t more = error.message.find("; ");
            return "no such port on this machine" + (more == std::string::npos ? std::string() : error.message.substr(more));
        }
        case SerialErrorKind::Busy:
            // The backend says who holds it, when it can tell.
            return "busy: " + (error.message.empty() ? std::string("another program holds it") : error.message);
        case SerialErrorKind::AccessDenied:
            return "no permission: add yourself to the dialout group and log in again";
        case SerialErrorKind::NotSerial:
            return "not a serial device" + InParens(error.message);
        case SerialErrorKind::Io:
            // An adapter pulled out hangs its tty up: every call fails.
            return "the device went away: is the adapter plugged in?" + InParens(error.message);
        case SerialErrorKind::Unsupported:
            // A UART without parity opens and fails on its first byte.
            if (port.IsOpen()) {
                return "cannot send parity, which carries the SeaTalk command bit: use a UART that can"
                       " (not a Raspberry Pi's mini UART) or a USB serial adapter";
            }
            return "refused the SeaTalk line settings (4800 baud, 8 data bits, 1 stop bit)" + InParens(error.message);
        default:
            return error.message.empty() ? std::string("failed") : error.message;
    }
}

}  // namespace

std::string PortTip(const CSeaTalkPort* pPort) {
    if (pPort == nullptr) return {};
    // The adapter's stable name beside its node, for a person who wants to
    // name it to vantrell-send or the gateway.
    const std::string strWhich =
        pPort->DevicePath().empty() ? pPort->PortName() : pPort->DevicePath() + InParens(pPort->DeviceAlias());
    if (!pPort->LastError()) return strWhich;
    return strWhich + ": " + PortProblem(*pPort);
}

CSenderDialog::CSenderDialog(SenderServices& services, wxWindow* pParent)
    : TemplateDialog(IDD_MAIN, services, pParent), m_services(services), m_hIcon(AppIconBundle()) {}

// The port object goes with the dialog; the program ends right after, so
// this closes the port no earlier than the process end would.
CSenderDialog::~CSenderDialog() = default;

void CSenderDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(IDC_STATUS, m_strStatus);
    dx.Text(IDC_COMMAND, m_strCommand);
    dx.Int(IDC_REPEAT, m_nRepeat);
    dx.Range(m_nRepeat, kRepeatMin, kRepeatMax);
}

bool CSenderDialog::OnInitDialog() {
    TemplateDialog::OnInitDialog();

    const std::string strAboutMenu = LoadResourceString(IDS_ABOUTMENU);
    if (!strAboutMenu.empty()) {
        SystemMenu().push_back({0, {}});
        SystemMenu().push_back({IDM_ABOUT, strAboutMenu});
    }
    SetIcons(m_hIcon);
    Bind(wxEVT_PAINT, &CSenderDialog::OnPaint, this);

    m_strStatus = kTextStatusStart;
    UpdateData(false);
    m_pPort.reset();
    m_strScriptPath.clear();
    m_nRepeat = 5;
    UpdateData(false);
    return true;
}

void CSenderDialog::OnSysCommand(unsigned nId) {
    if ((nId & kSysCommandMask) == IDM_ABOUT) {
        CAboutDialog about(m_services, this);
        about.DoModal();
    } else {
        TemplateDialog::OnSysCommand(nId);
    }
}

void CSenderDialog::OnCommand(int nId) {
    switch (nId) {
        case IDC_COM1: OnCom1(); break;
        case IDC_COM2: OnCom2(); break;
        case IDC_SEND: OnSend(); break;
        case IDC_LOAD: OnLoad(); break;
        case IDC_SENDN: OnSendNTimes(); break;
        default: TemplateDialog::OnCommand(nId); break;
    }
}

void CSenderDialog::OnPaint(wxPaintEvent& event) {
    if (!IsIconized()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    const wxBitmap icon = AppIconBitmap();
    const wxSize client = GetClientSize();
    dc.DrawBitmap(icon, IconPosition(client.x, client.y, icon.GetWidth(), icon.GetHeight()), true);
}

void CSenderDialog::OpenComPort(const char* pszPortName, const char* pszOpened, const char* pszFailed) {
    // The old port closes before the new one opens, so reopening the same
    // port is not blocked by its own earlier open.
    m_pPort.reset();
    m_pPort = m_services.portFactory();
    m_strStatus = m_pPort->OpenPort(pszPortName) != 0 ? pszOpened : pszFailed;
    ShowPortTip();
    UpdateData(false);
}

void CSenderDialog::ShowPortTip() {
    if (wxWindow* pStatus = Control(IDC_STATUS)) pStatus->SetToolTip(ToWx(PortTip(m_pPort.get())));
}

void CSenderDialog::OnCom1() {
    OpenComPort("COM1", "Ready -> Com1 Port OPEN", "Error -> Can't open selected COM1");
}

void CSenderDialog::OnCom2() {
    OpenComPort("COM2", "Ready -> Com2 Port OPEN", "Error -> Can't open selected COM2");
}

void CSenderDialog::OnLoad() {
    FileChooserRequest request;
    request.pOwner = this;
    request.strFilter = kScriptFilter;
    request.strDefaultExt = "id";
    request.strInitialName = "*.ray";
    request.bMustExist = true;
    std::string strPath;
    if (m_services.pChooser->ChooseOpenFile(request, strPath)) {
        m_strScriptPath = strPath;
        m_strCommand = strPath;
    }
    UpdateData(false);
}

void CSenderDialog::OnSend() {
    RunSend([this] { SendScript(m_strScriptPath); });
}

void CSenderDialog::OnSendNTimes() {
    // The refusals come before the count is read: a refused request never
    // complains about the repeat box.
    if (m_pPort == nullptr || !m_pPort->IsOpen()) {
        m_strCommand = kTextPortClosed;
        UpdateData(false);
        return;
    }
    if (m_strScriptPath.empty()) {
        m_strCommand = kTextFirstLoad;
        UpdateData(false);
        return;
    }
    if (!UpdateData(true)) return;
    RunSend([this] {
        for (int i = 0; i < m_nRepeat && !StopRequested(); ++i) {
            if (SendScript(m_strScriptPath).outcome != PassResult::Outcome::Sent || StopRequested()) return;
            m_services.pSleeper->SleepMs(kRepeatPauseMs);
        }
    });
}

void CSenderDialog::RunSend(const std::function<void()>& send) {
    struct TakeUpStop {
        StopSignals* pStop;
        ~TakeUpStop() {
            if (pStop != nullptr && pStop->Requested()) pStop->Poke();
        }
    } takeUp{m_services.pStop};
    RunBlockingWork(send);
}

bool CSenderDialog::StopRequested() const { return m_services.pStop != nullptr && m_services.pStop->Requested(); }

void CSenderDialog::UpdateControls() {
    RunOnUiThread([this] { UpdateData(false); });
}

bool CSenderDialog::ContinueAfterByte(std::size_t nSent, std::size_t nBytes) {
    const int nStops = m_services.pStop != nullptr ? m_services.pStop->Count() : 0;
    return nStops == 0 || FinishPassForStop(nBytes - nSent, nStops);
}

}  // namespace vantrell
