// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message box: the icon the request asks for, the text, and
// a single OK button, modal over its owner and captioned as asked. GTK's
// own message dialog no longer draws an icon, so the box draws its own:
// the exclamation mark for warnings (a refused count, help that cannot be
// started, memory running out) and the stop sign for errors (a script
// that cannot be read).
//
// Enter, Space, Esc and the close box all dismiss it. A system-modal
// request stays above every other window.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include "UiServices.h"

namespace vantrell {

// The 32 x 32 picture of icon.
wxBitmap MessageIconBitmap(MessageIcon icon);

class MessageBoxWindow final : public wxDialog {
public:
    // Builds the box for request; ShowModal runs it.
    explicit MessageBoxWindow(const MessageRequest& request);
};

}  // namespace vantrell
