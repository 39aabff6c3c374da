// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBox.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "UiText.h"

#include "../res/MessageExclamation.xpm"
#include "../res/MessageStop.xpm"

namespace vantrell {

// Stop picks the stop sign; every other icon value, Exclamation included, gets the exclamation
// mark.
wxBitmap MessageIconBitmap(MessageIcon icon) {
    return wxBitmap(icon == MessageIcon::Stop ? messagestop_xpm : messageexclamation_xpm);
}

MessageBoxWindow::MessageBoxWindow(const MessageRequest& request) {
    long nStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    // Only a system-modal request stays on top; the caption style offers no minimise or maximise
    // box.
    if (request.bSystemModal) nStyle |= wxSTAY_ON_TOP;
    wxDialog::Create(request.pOwner, wxID_ANY, ToWx(request.strTitle), wxDefaultPosition, wxDefaultSize, nStyle);

    auto* pRow = new wxBoxSizer(wxHORIZONTAL);
    pRow->Add(new wxStaticBitmap(this, wxID_ANY, MessageIconBitmap(request.icon)), 0, wxALIGN_CENTRE_VERTICAL | wxALL,
              FromDIP(12));
    // A path in the text may hold '&', which is not a mnemonic here.
    auto* pText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    pText->SetLabelText(ToWx(request.strText));
    // Proportion 1 lets the text take the room left beside the icon.
    pRow->Add(pText, 1, wxALIGN_CENTRE_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, FromDIP(12));

    auto* pOk = new wxButton(this, wxID_OK, "OK");
    pOk->SetDefault();
    auto* pColumn = new wxBoxSizer(wxVERTICAL);
    pColumn->Add(pRow, 1, wxEXPAND);
    pColumn->Add(pOk, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
    // The window is fitted to the sizers' content, so its size follows the text's length.
    SetSizerAndFit(pColumn);
    // With OK as the escape id, Esc and the close box end the box as OK does, the only way out.
    SetEscapeId(wxID_OK);
    pOk->SetFocus();
    // Centring comes after fitting, so the final size is the one centred.
    CentreOnParent();
}

}  // namespace vantrell
