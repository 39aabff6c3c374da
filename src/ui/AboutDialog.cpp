// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutDialog.h"

#include "Resource.h"

namespace vantrell {

// Builds the dialog from the IDD_ABOUT template through TemplateDialog; this class adds nothing
// further.
CAboutDialog::CAboutDialog(UiServices& services, wxWindow* pParent) : TemplateDialog(IDD_ABOUT, services, pParent) {}

CAboutDialog::~CAboutDialog() = default;

}  // namespace vantrell
