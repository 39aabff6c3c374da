// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemplateDialog.h"

#include <algorithm>
#include <cstdlib>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AppIcon.h"
#include "AppInfo.h"
#include "DataExchange.h"
#include "LoadedSymbol.h"
#include "Resource.h"
#include "UiText.h"

namespace vantrell {
namespace {

// Dialogs register here once Create has made their window and leave in their destructor, so the
// last entry is the newest dialog still alive.
std::vector<TemplateDialog*>& OpenDialogs() {
    static std::vector<TemplateDialog*> dialogs;
    return dialogs;
}

// Empty until SetModalHook stores one; DoModal tests it before queueing a call.
std::function<void(TemplateDialog&)>& ModalHook() {
    static std::function<void(TemplateDialog&)> hook;
    return hook;
}

// GTK knows which widget of a window holds the focus even when the window
// manager has not activated the window; wx only tracks activated ones.
void* GtkFocusWidget(void* pGtkWindow) {
    using GetFocusFn = void* (*)(void*);
    // Looked up once; when GTK lacks the function or there is no window, the caller falls back to
    // wx's focus.
    static const auto getFocus = LoadedFunction<GetFocusFn>("gtk_window_get_focus");
    return getFocus != nullptr && pGtkWindow != nullptr ? getFocus(pGtkWindow) : nullptr;
}

// A top-level window's place on the screen, the window manager's frame
// included, as GDK has it from the X server.
wxRect FrameOnScreen(wxWindow& window) {
    // Four ints in this order, the layout of GDK's GdkRectangle.
    struct GdkRect {
        int x, y, width, height;
    };
    using GetWindowFn = void* (*)(void*);
    using FrameExtentsFn = void (*)(void*, GdkRect*);
    static const auto getWindow = LoadedFunction<GetWindowFn>("gtk_widget_get_window");
    static const auto frameExtents = LoadedFunction<FrameExtentsFn>("gdk_window_get_frame_extents");
    void* pGdkWindow = getWindow != nullptr && window.GetHandle() != nullptr ? getWindow(window.GetHandle()) : nullptr;
    // Without GDK's function or a GdkWindow, wx's own rectangle stands in.
    if (frameExtents == nullptr || pGdkWindow == nullptr) return window.GetRect();
    GdkRect frame{};
    frameExtents(pGdkWindow, &frame);
    return wxRect(frame.x, frame.y, frame.width, frame.height);
}

// The window menu that is open, if any: a stop request closes it, since
// its popup holds the program until it is dismissed.
wxMenu* g_pOpenMenu = nullptr;

// Item i of the window menu gets id kFirstMenuItemId + i, so Close at index 0 is 0x7000; the
// wxEVT_MENU handler subtracts it back.
constexpr int kFirstMenuItemId = 0x7000;

// GTK's text boxes and buttons pad themselves for a finger-friendly theme;
// a dialog laid out in dialog units needs the classic thin borders, or a
// box 11 units wide shows no digit at all.
class DialogEdit final : public wxTextCtrl {
public:
    using wxTextCtrl::wxTextCtrl;
    void Compact() { GTKApplyCssStyle("* { padding: 0 2px; min-height: 0; }"); }
};

class DialogButton final : public wxButton {
public:
    using wxButton::wxButton;
    void Compact() { GTKApplyCssStyle("* { padding: 0 2px; min-height: 0; }"); }
};

}  // namespace

// The product is taken in 64 bits so int inputs cannot overflow it. MulDivRound(11, 7, 4): 77 + 2
// = 79, 79 / 4 = 19; MulDivRound(-5, 1, 2): -5 - 1 = -6, -6 / 2 = -3.
int MulDivRound(int nValue, int nNumerator, int nDenominator) {
    const long long nProduct = static_cast<long long>(nValue) * nNumerator;
    const long long nHalf = nDenominator / 2;
    return static_cast<int>(nProduct >= 0 ? (nProduct + nHalf) / nDenominator : (nProduct - nHalf) / nDenominator);
}

DialogBaseUnits BaseUnitsFromExtent(int nTextWidth, int nTextHeight) {
    // The average width over 52 letters, rounded: 338 pixels gives 338 / 26 = 13, + 1 = 14, / 2 =
    // 7, matching 338 / 52 = 6.5 rounded up.
    return DialogBaseUnits{(nTextWidth / 26 + 1) / 2, nTextHeight};
}

// Builds no window; Create or DoModal must follow.
TemplateDialog::TemplateDialog(int nIdTemplate, UiServices& services, wxWindow* pParent)
    : m_services(services), m_nIdTemplate(nIdTemplate), m_pParentWindow(pParent) {}

TemplateDialog::~TemplateDialog() {
    auto& dialogs = OpenDialogs();
    // A dialog whose Create never succeeded is not in the list, and nothing changes.
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), this), dialogs.end());
}

TemplateDialog* TemplateDialog::ActiveDialog() {
    const auto& dialogs = OpenDialogs();
    // Null while no dialog is registered.
    return dialogs.empty() ? nullptr : dialogs.back();
}

void TemplateDialog::SetModalHook(std::function<void(TemplateDialog&)> hook) { ModalHook() = std::move(hook); }

bool TemplateDialog::Create() {
    const DialogTemplate* pTemplate = FindDialogTemplate(m_nIdTemplate);
    // A second Create returns false, as does a missing template.
    if (pTemplate == nullptr || m_bCreated) return false;

    // No minimise or maximise box and a fixed size: a modal frame.
    long nStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    // Without a parent the dialog is marked as having none, so wx does not pick the program's top
    // window as owner.
    if (m_pParentWindow == nullptr) nStyle |= wxDIALOG_NO_PARENT;
    if (!wxDialog::Create(m_pParentWindow, wxID_ANY, ToWx(pTemplate->strCaption), wxDefaultPosition,
                          wxDefaultSize, nStyle)) {
        return false;
    }
    m_bCreated = true;
    // Registered only once the window exists, so ActiveDialog never returns a dialog without a
    // window.
    OpenDialogs().push_back(this);

    const wxFont font(wxFontInfo(pTemplate->nPointSize).FaceName(ToWx(pTemplate->strFace)));
    SetFont(font);
    {
        wxClientDC dc(this);
        dc.SetFont(font);
        wxCoord nWidth = 0;
        wxCoord nHeight = 0;
        // Measured with the same font the dialog and every control use, so dialog units match the
        // text shown.
        dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &nWidth, &nHeight);
        m_baseUnits = BaseUnitsFromExtent(nWidth, nHeight);
    }
    // With base units 7 x 16, a 200 x 100 template gives a 350 x 200 pixel client area.
    SetClientSize(ToPixels(0, 0, pTemplate->cx, pTemplate->cy).GetSize());

    // Controls are made in template order, which is also the order of m_tabStops.
    for (const ControlTemplate& control : pTemplate->controls) CreateControl(control);

    Bind(wxEVT_CHAR_HOOK, &TemplateDialog::OnCharHook, this);
    // Every button click, whatever its id, goes through IssueCommand, so an OK button runs OnOK
    // and its validation.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { IssueCommand(event.GetId(), CommandOrigin::Control); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        // wx menu ids stop below 0x7FFF, and window-menu commands such as
        // Close (0xF060) lie above: the popup numbers its items instead.
        const int nIndex = event.GetId() - kFirstMenuItemId;
        // Ids outside the menu's range are ignored.
        if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < m_systemMenu.size()) {
            SysCommand(m_systemMenu[static_cast<std::size_t>(nIndex)].nId);
        }
    });
    // The event is not skipped, so wx's own close handling does not run; whether the dialog ends
    // is up to OnSysCommand.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { SysCommand(SC_CLOSE); });
    Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& event) { ShowSystemMenu(event.GetPosition()); });
    // A window manager's frame (_NET_FRAME_EXTENTS) is known only once the
    // window is on the screen, and wx then grows the window by it from
    // where it stands: what was centred is the client area, and the whole
    // window hangs right and low by half the frame. The first size that
    // holds a frame places the whole window centred again.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skip lets wx's own size handling run as well.
        event.Skip();
        // Client and whole size differ only once a frame is counted; the flag makes this happen
        // once.
        if (m_bCentreWithFrame && GetSize() != GetClientSize()) {
            m_bCentreWithFrame = false;
            PlaceCentred();
        }
    });

    // Reset before OnInitDialog, so a dialog's appended items follow Close.
    m_systemMenu = {{SC_CLOSE, "Close"}};
    bool bFocusFirst = true;
    // Should OnInitDialog throw, the report is shown and bFocusFirst stays true.
    Guarded(CommandOrigin::Other, [this, &bFocusFirst] { bFocusFirst = OnInitDialog(); });
    if (bFocusFirst) {
        // The first enabled tab stop takes the focus; with none enabled the focus is left alone.
        for (wxWindow* pStop : m_tabStops) {
            if (pStop->IsEnabled()) {
                pStop->SetFocus();
                break;
            }
        }
    }
    PlaceCentred();
    // Armed after the first placement, for the size event that brings the frame.
    m_bCentreWithFrame = true;
    return true;
}

// The whole windows are what is centred: wx's own centring, and its idea
// of where a window stands once the window manager has moved it, can be
// off by the frame. The owner's place comes from the X server through GDK,
// and the window is moved by its frame's corner, as GTK moves windows.
void TemplateDialog::PlaceCentred() {
    // The owner is the parent's top-level window, not the parent itself.
    wxWindow* pOwner = m_pParentWindow != nullptr ? wxGetTopLevelParent(m_pParentWindow) : nullptr;
    const wxRect area = wxDisplay(pOwner != nullptr ? pOwner : this).GetClientArea();
    const wxRect around = pOwner != nullptr ? FrameOnScreen(*pOwner) : area;
    const wxSize size = GetSize();
    // Centred, then moved into the work area should it stick out.
    int x = around.x + (around.width - size.x) / 2;
    int y = around.y + (around.height - size.y) / 2;
    // A work area at 0, 0 sized 1920 x 1040, a 400-wide dialog and an owner at x 1800, 400 wide: x
    // = 1800 + 0 = 1800, clamped to 1920 - 400 = 1520.
    x = std::max(area.x, std::min(x, area.GetRight() + 1 - size.x));
    y = std::max(area.y, std::min(y, area.GetBottom() + 1 - size.y));
    using MoveFn = void (*)(void*, int, int);
    static const auto moveWindow = LoadedFunction<MoveFn>("gtk_window_move");
    // Without gtk_window_move or a GTK window, wx's Move places it instead.
    if (moveWindow != nullptr && GetHandle() != nullptr) {
        moveWindow(GetHandle(), x, y);
    } else {
        Move(x, y);
    }
}

int TemplateDialog::DoModal() {
    // A missing template or failed window gives -1.
    if (!Create()) return -1;
    if (ModalHook()) {
        // Queued before ShowModal, so it runs once the modal loop handles events.
        CallAfter([this] {
            // The copy keeps the hook alive should it call SetModalHook while running; it is
            // tested again since it may have been cleared meanwhile.
            const auto hook = ModalHook();
            if (hook) hook(*this);
        });
    }
    ShowModal();
    // The result is what EndDialog recorded, not ShowModal's return; -1 if the loop ended another
    // way.
    return m_nResult;
}

void TemplateDialog::CreateControl(const ControlTemplate& control) {
    const wxRect rect = ToPixels(control.x, control.y, control.cx, control.cy);
    // A negative template id becomes wxID_ANY, and such a control is not stored in m_controls.
    const wxWindowID nId = control.nId >= 0 ? control.nId : wxID_ANY;
    const wxString text = ToWx(control.strText);
    wxWindow* pWindow = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            // wxBU_EXACTFIT lets the button keep the template's size rather than GTK's minimum.
            auto* pButton = new DialogButton(this, nId, text, rect.GetPosition(), rect.GetSize(), wxBU_EXACTFIT);
            pButton->Compact();
            if (control.kind == ControlKind::DefPushButton) pButton->SetDefault();
            pWindow = pButton;
            break;
        }
        case ControlKind::Edit: {
            long nStyle = 0;
            if ((control.nStyle & kReadOnly) != 0) nStyle |= wxTE_READONLY;
            // Without kBorder in the template style, the text box has no border.
            if ((control.nStyle & kBorder) == 0) nStyle |= wxBORDER_NONE;
            auto* pBox = new DialogEdit(this, nId, text, rect.GetPosition(), rect.GetSize(), nStyle);
            pBox->Compact();
            pWindow = pBox;
            break;
        }
        case ControlKind::Static: {
            auto* pStatic = new wxStaticText(this, nId, wxEmptyString, rect.GetPosition(), rect.GetSize(),
                                             wxALIGN_LEFT | wxST_NO_AUTORESIZE);
            // With kNoPrefix, '&' shows as written; otherwise SetLabel takes it as a mnemonic
            // marker.
            if ((control.nStyle & kNoPrefix) != 0) {
                pStatic->SetLabelText(text);
            } else {
                pStatic->SetLabel(text);
            }
            pWindow = pStatic;
            break;
        }
        case ControlKind::GroupBox:
            pWindow = new wxStaticBox(this, nId, text, rect.GetPosition(), rect.GetSize());
            break;
        case ControlKind::Icon: {
            const wxBitmap icon = AppIconBitmap();
            // The bitmap's own size is used, not the template's.
            pWindow = new wxStaticBitmap(this, nId, icon, rect.GetPosition(), icon.GetSize());
            break;
        }
    }
    // Each control gets the dialog font, so its text fits the dialog units it was laid out in.
    pWindow->SetFont(GetFont());
    // A later control with the same id replaces the earlier one here.
    if (control.nId >= 0) m_controls[control.nId] = pWindow;
    if ((control.nStyle & kTabStop) != 0) m_tabStops.push_back(pWindow);
}

wxRect TemplateDialog::ToPixels(int x, int y, int cx, int cy) const {
    // x and cx are quarters of the average width, y and cy eighths of the height: with 7 x 16, x
    // 10 gives 70 / 4 = 17.5, rounded to 18, and y 10 gives 160 / 8 = 20.
    return wxRect(MulDivRound(x, m_baseUnits.cx, 4), MulDivRound(y, m_baseUnits.cy, 8),
                  MulDivRound(cx, m_baseUnits.cx, 4), MulDivRound(cy, m_baseUnits.cy, 8));
}

wxWindow* TemplateDialog::Control(int nId) const {
    const auto it = m_controls.find(nId);
    // Null for an id no control was registered under.
    return it == m_controls.end() ? nullptr : it->second;
}

wxWindow* TemplateDialog::FocusedControl() const {
    if (void* pWidget = GtkFocusWidget(GetHandle())) {
        for (wxWindow* pChild : GetChildren()) {
            // Only direct children are matched; a focus widget that is no child's handle gives
            // null without asking wx.
            if (pChild->GetHandle() == pWidget) return pChild;
        }
        return nullptr;
    }
    wxWindow* pFocus = wxWindow::FindFocus();
    // The wx fallback also counts only direct children of this dialog.
    return pFocus != nullptr && pFocus->GetParent() == this ? pFocus : nullptr;
}

void TemplateDialog::EndDialog(int nResult) {
    // Recorded first, so DoModal and Result read it after the loop ends.
    m_nResult = nResult;
    // A dialog driven by Create alone is not modal and is only hidden.
    if (IsModal()) {
        EndModal(nResult);
    } else {
        Hide();
    }
}

bool TemplateDialog::UpdateData(bool bSaveAndValidate) {
    DataExchange dx(*this, bSaveAndValidate);
    try {
        DoDataExchange(dx);
    } catch (const UserException&) {
        // Only a UserException is turned into false; any other exception reaches the caller's
        // Guarded.
        return false;
    }
    return true;
}

bool TemplateDialog::OnInitDialog() {
    // By default the controls are filled from the data; the focus then goes to the first tab stop.
    UpdateData(false);
    return true;
}

void TemplateDialog::DoDataExchange(DataExchange& dx) { static_cast<void>(dx); }

void TemplateDialog::OnOK() {
    // A refused value leaves the dialog open.
    if (UpdateData(true)) EndDialog(IDOK);
}

void TemplateDialog::OnCancel() { EndDialog(IDCANCEL); }

void TemplateDialog::OnSysCommand(unsigned nId) {
    // The id is masked with kSysCommandMask first, so values that differ from SC_CLOSE only in
    // masked-off bits also cancel.
    if ((nId & kSysCommandMask) == SC_CLOSE) OnCancel();
}

void TemplateDialog::OnCommand(int nId) { static_cast<void>(nId); }

void TemplateDialog::Guarded(CommandOrigin origin, const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // Any exception, std or not, is reported with this dialog as owner and the given origin.
        ReportException(std::current_exception(), origin, *m_services.pMessages, this);
    }
}

void TemplateDialog::IssueCommand(int nId, CommandOrigin origin) {
    Guarded(origin, [this, nId] {
        if (nId == IDOK) {
            OnOK();
        } else if (nId == IDCANCEL) {
            OnCancel();
        } else {
            OnCommand(nId);
        }
    });
}

void TemplateDialog::SysCommand(unsigned nId) {
    Guarded(CommandOrigin::Other, [this, nId] { OnSysCommand(nId); });
}

void TemplateDialog::ShowSystemMenu(const wxPoint& pos) {
    wxMenu menu;
    for (std::size_t i = 0; i < m_systemMenu.size(); ++i) {
        // An id of 0 becomes a separator, though it still uses up its index.
        if (m_systemMenu[i].nId == 0) {
            menu.AppendSeparator();
        } else {
            menu.Append(kFirstMenuItemId + static_cast<int>(i), ToWx(m_systemMenu[i].strText));
        }
    }
    // Set for the life of the blocking popup so CloseSystemMenu can reach it; the menu lives on
    // this stack frame, so the pointer is cleared at once after.
    g_pOpenMenu = &menu;
    PopupMenu(&menu, pos);
    g_pOpenMenu = nullptr;
}

void TemplateDialog::CloseSystemMenu() {
    using PopdownFn = void (*)(void*);
    static const auto popdown = LoadedFunction<PopdownFn>("gtk_menu_popdown");
    // The menu's GTK widget, which wx keeps in m_menu, is popped down; with no menu open nothing
    // happens.
    if (g_pOpenMenu != nullptr && popdown != nullptr && g_pOpenMenu->m_menu != nullptr) popdown(g_pOpenMenu->m_menu);
}

void TemplateDialog::MoveFocus(bool bForward) {
    const std::size_t nCount = m_tabStops.size();
    if (nCount == 0) return;
    const auto it = std::find(m_tabStops.begin(), m_tabStops.end(), FocusedControl());
    // Off the tab stops, the start is chosen so the first step lands on the first stop going
    // forward or the last going back: with 3 stops, forward starts at 2 and steps to 0.
    std::size_t nAt = it == m_tabStops.end() ? (bForward ? nCount - 1 : 0)
                                              : static_cast<std::size_t>(it - m_tabStops.begin());
    // At most one full round; when every stop is disabled or hidden, the focus stays where it was.
    for (std::size_t nStep = 0; nStep < nCount; ++nStep) {
        nAt = bForward ? (nAt + 1) % nCount : (nAt + nCount - 1) % nCount;
        wxWindow* pStop = m_tabStops[nAt];
        if (pStop->IsEnabled() && pStop->IsShown()) {
            pStop->SetFocus();
            // Tabbing into a text box selects its text, ready to be typed over.
            if (auto* pBox = dynamic_cast<wxTextCtrl*>(pStop)) pBox->SelectAll();
            return;
        }
    }
}

void TemplateDialog::OnHelpKey() {
    Guarded(CommandOrigin::Other, [this] {
        // The topic follows the innermost open dialog, which may be a child of this one.
        TemplateDialog* pActive = ActiveDialog() != nullptr ? ActiveDialog() : this;
        const unsigned long nTopic = kHelpTopicBase + static_cast<unsigned long>(pActive->TemplateId());
        MessageBoxes* pMessages = m_services.pMessages;
        const auto failed = [pMessages] {
            MessageRequest request;
            request.pOwner = ActiveDialog();
            request.strTitle = AppTitle();
            request.strText = kTextHelpFailed;
            request.icon = MessageIcon::Exclamation;
            pMessages->Show(request);
        };
        // ShowTopic gets the failure report to call itself, and a false return calls it here;
        // either way the box is owned by the dialog active then.
        if (!m_services.pHelp->ShowTopic(AppHelpFile(), nTopic, failed)) failed();
    });
}

bool TemplateDialog::HandleDialogKey(int nKeyCode, int nModifiers) {
    const bool bShift = (nModifiers & wxMOD_SHIFT) != 0;
    const bool bCtrl = (nModifiers & wxMOD_CONTROL) != 0;
    const bool bAlt = (nModifiers & wxMOD_ALT) != 0;
    switch (nKeyCode) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            // The click is sent to the button itself; as a command event it then reaches the
            // dialog's wxEVT_BUTTON binding and IssueCommand.
            if (auto* pButton = dynamic_cast<wxButton*>(FocusedControl())) {
                wxCommandEvent click(wxEVT_BUTTON, pButton->GetId());
                click.SetEventObject(pButton);
                pButton->HandleWindowEvent(click);
            } else {
                IssueCommand(IDOK, CommandOrigin::Other);
            }
            return true;
        case WXK_ESCAPE:
            IssueCommand(IDCANCEL, CommandOrigin::Other);
            return true;
        case WXK_TAB:
            // Ctrl+Tab and Alt+Tab go on to others.
            if (bCtrl || bAlt) return false;
            MoveFocus(!bShift);
            return true;
        case WXK_F1:
            // F1 with a modifier is still taken, but does nothing.
            if (!bShift && !bCtrl && !bAlt) OnHelpKey();
            return true;
        case WXK_SPACE:
            // Only Alt+Space on its own opens the menu.
            if (!bAlt || bCtrl || bShift) return false;
            ShowSystemMenu(wxPoint(0, 0));
            return true;
        case WXK_F10:
            // Only Shift+F10 on its own opens the menu.
            if (!bShift || bCtrl || bAlt) return false;
            ShowSystemMenu(wxPoint(0, 0));
            return true;
        case WXK_MENU:
        case WXK_WINDOWS_MENU:
            ShowSystemMenu(wxPoint(0, 0));
            return true;
        default:
            return false;
    }
}

void TemplateDialog::OnCharHook(wxKeyEvent& event) {
    // Keys the rules do not take are skipped on to the focused control.
    if (!HandleDialogKey(event.GetKeyCode(), event.GetModifiers())) event.Skip();
}

}  // namespace vantrell
