// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message box on screen: the icon it was asked for is drawn
// (GTK's own box draws none), the text is the request's to the letter,
// one OK button, the owner and caption as asked.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include "MessageBox.h"
#include "XScreen.h"

namespace vantrell::test {
namespace {

TEST(MessageBox, ShowsTheIconItWasAskedFor) {
    // Every row's box takes this shown dialog as its owner, and the parent check below compares
    // against its address.
    wxDialog owner(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(300, 200));
    owner.Show();
    struct Row {
        MessageIcon icon;
        // The icon that must not appear in the capture, so a row fails if the box draws any icon
        // other than the one it was asked for.
        MessageIcon other;
        bool bSystemModal;
        const char* text;
    };
    // The ampersand in the second row would vanish from GetLabelText if the label treated it as a
    // mnemonic marker, so the text check shows it is kept as written.
    const Row rows[] = {
        {MessageIcon::Exclamation, MessageIcon::Stop, false, "Please enter an integer."},
        {MessageIcon::Stop, MessageIcon::Exclamation, false, "/tmp/a&b.ray was not found."},
        {MessageIcon::Exclamation, MessageIcon::Stop, true, "Out of memory."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        MessageRequest request;
        request.pOwner = &owner;
        request.strTitle = "seatalk-sender";
        request.strText = row.text;
        request.icon = row.icon;
        request.bSystemModal = row.bSystemModal;
        MessageBoxWindow box(request);
        box.Show();

        const wxBitmap icon = MessageIconBitmap(row.icon);
        std::optional<Picture> shown;
        // The lambda stores each capture before testing it, so after a timeout shown still holds
        // the last picture and the negative check below can run on it.
        const bool bDrawn = PumpUntil([&] {
            shown = CaptureWindow(XWindowOf(box));
            return shown && ContainsBitmap(*shown, icon);
        });
        EXPECT_TRUE(bDrawn) << "the icon never appeared on the screen";
        if (shown) {
            EXPECT_FALSE(ContainsBitmap(*shown, MessageIconBitmap(row.other)));
        }

        EXPECT_EQ(box.GetTitle(), "seatalk-sender");
        EXPECT_EQ(box.GetParent(), &owner);
        // A system-modal request is expected to show as wxSTAY_ON_TOP, and an ordinary one without
        // it.
        EXPECT_EQ(box.HasFlag(wxSTAY_ON_TOP), row.bSystemModal);
        std::vector<std::string> buttons;
        std::vector<std::string> texts;
        // GetChildren lists direct children only, so the counts cover the box's top level of
        // controls.
        for (wxWindow* pChild : box.GetChildren()) {
            if (auto* pButton = dynamic_cast<wxButton*>(pChild)) buttons.push_back(pButton->GetLabel().utf8_str().data());
            if (auto* pText = dynamic_cast<wxStaticText*>(pChild)) texts.push_back(pText->GetLabelText().utf8_str().data());
        }
        EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(texts, std::vector<std::string>{row.text});
        box.Hide();
    }
}

}  // namespace
}  // namespace vantrell::test
