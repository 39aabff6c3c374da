// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog on a desktop: Xvfb with a real window manager (xfwm4).
//
// - During a send (a pass, or the pause between passes of Send N times)
//   the window answers the window manager's _NET_WM_PING and repaints when
//   uncovered, each within 500 ms, while a click on Com2 and Esc change
//   nothing, then or afterwards. The same click and key do work once the
//   send is over, so the test knows they would have landed.
// - Load's chooser, the real GTK one under real keys: a name typed without
//   an extension gets the default one before the must-exist check.
//
// The send is held at one pause by a gate the test opens, so it lasts as
// long as the test needs and no longer. Every wait has a bound and is for
// something the X server or the program does; the figures are printed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>

#include "DialogFixture.h"
#include "SeaTalkWire.h"
#include "XScreen.h"

namespace vantrell::test {
namespace {

// xdotool with args on the test's display; true when it succeeded.
bool Xdo(const std::string& strArgs) {
    return std::system(("timeout 30 xdotool " + strArgs + " >/dev/null 2>&1").c_str()) == 0;
}

// Holds pause number nAt (from 0) until Open(); every pause then goes on
// to the simulated clock.
class GateClock final : public Sleeper {
public:
    GateClock(Sleeper& inner, std::size_t nAt) : m_inner(inner), m_nAt(nAt) {}

    void SleepMs(std::uint32_t ms) override {
        if (m_nPauses++ == m_nAt) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bEntered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_bOpen; });
        }
        m_inner.SleepMs(ms);
    }

    // True once the send waits at the gate.
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_bEntered; });
    }

    void Open() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
    }

private:
    Sleeper& m_inner;
    const std::size_t m_nAt;
    std::size_t m_nPauses = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

constexpr int kAnswerBoundMs = 500;

// The window once it has stopped changing: a pass that just ended has had
// its echo painted. Three captures alike, 30 ms apart, within 5 s.
std::optional<Picture> SettledCapture(unsigned long nWindow) {
    std::optional<Picture> last = CaptureWindow(nWindow);
    int nAlike = 1;
    for (int i = 0; i < 150 && nAlike < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::optional<Picture> now = CaptureWindow(nWindow);
        nAlike = now && last && *now == *last ? nAlike + 1 : 1;
        last = std::move(now);
    }
    return nAlike >= 3 ? last : std::nullopt;
}

struct AliveCase {
    const char* name;
    int nButton;
    std::size_t nGateAt;  // the pause the send is held in
    std::size_t nDatagrams;
};

void PrintTo(const AliveCase& c, std::ostream* os) { *os << c.name; }

class AliveDuringSend : public DialogFixture, public ::testing::WithParamInterface<AliveCase> {};

TEST_P(AliveDuringSend, RepaintsAndAnswersPingsButTakesNoInput) {
    const AliveCase& c = GetParam();
    GateClock gate(serial.Clock(), c.nGateAt);
    services.portFactory = [&] { return std::make_unique<CSeaTalkPort>(serial, gate, nullptr); };
    services.pSleeper = &gate;
    chooser.answer = WriteScript("86 21 01 FE");
    Click(IDC_LOAD);
    Click(IDC_COM1);
    Type(IDC_REPEAT, "2");
    dialog->Raise();
    const unsigned long window = XWindowOf(*dialog);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(PumpUntil([&] { return CaptureWindow(window).has_value(); })) << "the dialog is not on the screen";
    ASSERT_TRUE(Xdo("windowactivate --sync " + std::to_string(window)));
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsActive(); }));

    wxWindow* pCom2 = dialog->Control(IDC_COM2);
    const wxPoint com2 = pCom2->GetPosition() + wxPoint(pCom2->GetSize().x / 2, pCom2->GetSize().y / 2);
    const std::string strClickCom2 = "mousemove --window " + std::to_string(window) + " " + std::to_string(com2.x) +
                                     " " + std::to_string(com2.y) + " click 1";

    std::vector<std::optional<double>> pings;
    std::vector<std::optional<double>> repaints;
    bool bInputSent = false;
    std::thread desktop([&] {
        if (gate.WaitEntered()) {
            XDesktop x;
            if (x.Connected()) {
                for (int i = 0; i < 5; ++i) pings.push_back(x.Ping(window, kAnswerBoundMs));
                if (const std::optional<Picture> reference = SettledCapture(window)) {
                    for (int i = 0; i < 3; ++i) repaints.push_back(x.Uncover(window, *reference, kAnswerBoundMs));
                }
                bInputSent = Xdo(strClickCom2) && Xdo("key Escape");
                // Answered after the click and the key: GTK has had them.
                pings.push_back(x.Ping(window, kAnswerBoundMs));
            }
        }
        gate.Open();
    });
    Click(c.nButton);
    desktop.join();
    // Whatever input the send left in the queue would come out now.
    PumpPending();

    ASSERT_TRUE(bInputSent);
    ASSERT_FALSE(pings.empty());
    for (std::size_t i = 0; i < pings.size(); ++i) {
        EXPECT_TRUE(pings[i].has_value()) << "ping " << i << " unanswered within " << kAnswerBoundMs << " ms";
        if (pings[i]) std::printf("ping %zu answered in %.2f ms\n", i, *pings[i]);
    }
    ASSERT_FALSE(repaints.empty());
    for (std::size_t i = 0; i < repaints.size(); ++i) {
        EXPECT_TRUE(repaints[i].has_value()) << "uncovering " << i << " not repainted within " << kAnswerBoundMs << " ms";
        if (repaints[i]) std::printf("repainted %zu in %.2f ms\n", i, *repaints[i]);
    }
    EXPECT_EQ(SplitDatagrams(serial.Chars()).size(), c.nDatagrams) << FormatChars(serial.Chars());
    EXPECT_EQ(dialog->Status(), "Ready -> Com1 Port OPEN");
    EXPECT_EQ(dialog->Port()->PortName(), "COM1");
    EXPECT_EQ(dialog->Result(), -1);

    // The same click and key, now the send is over, do land.
    ASSERT_TRUE(Xdo(strClickCom2));
    EXPECT_TRUE(PumpUntil([&] { return dialog->Port()->PortName() == "COM2"; })) << "the click missed Com2";
    ASSERT_TRUE(Xdo("key Escape"));
    EXPECT_TRUE(PumpUntil([&] { return dialog->Result() == IDCANCEL; })) << "Esc did not reach the dialog";
}

INSTANTIATE_TEST_SUITE_P(Rows, AliveDuringSend,
                         ::testing::Values(AliveCase{"InAPass", IDC_SEND, 4, 1},
                                           AliveCase{"InThePauseBetweenPasses", IDC_SENDN, 12, 2}),
                         [](const ::testing::TestParamInfo<AliveCase>& row) { return std::string(row.param.name); });

// Records the chooser's refusal and cancels the chooser, as a user would.
struct RefusalThenCancel final : MessageBoxes {
    void Show(const MessageRequest& request) override {
        shown.push_back(request);
        if (auto* pChooser = dynamic_cast<wxDialog*>(request.pOwner)) pChooser->EndModal(wxID_CANCEL);
    }
    std::vector<MessageRequest> shown;
};

TEST(FileChooser, TypedNameGetsTheDefaultExtensionBeforeTheMustExistCheck) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "chooser-extension";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "alpha.id") << "86 21 01 FE";
    // Two names begin with what is typed, so the chooser cannot complete
    // it itself: the extension must come from the default.
    std::ofstream(dir / "alphabet.ray") << "86 21 01 FE";
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The chooser opens in the working directory; the name is typed there.
    std::filesystem::current_path(dir);

    struct Row {
        const char* typed;
        bool bChosen;
        std::string strPath;
    };
    const Row rows[] = {{"alpha", true, (dir / "alpha.id").string()}, {"nothing", false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        RefusalThenCancel messages;
        GtkFileChooser chooser(messages);
        FileChooserRequest request;
        request.strFilter = "Raymarine script files (*.ray)|*.id|All Files (*.*)|*.*||";
        request.strDefaultExt = "id";
        request.strInitialName = "*.ray";
        request.bMustExist = true;
        bool bTyped = false;
        std::thread typist([&] {
            // Ctrl+L opens the chooser's location entry, where a name is typed.
            bTyped = Xdo("search --sync --onlyvisible --name '^Open$' windowactivate --sync") &&
                     Xdo("key ctrl+l") && Xdo(std::string("type --delay 30 ") + row.typed) && Xdo("key Return");
            // Should the keys have gone astray, end the chooser rather than hang.
            if (!bTyped) {
                wxTheApp->CallAfter([] {
                    for (wxWindow* pWindow : wxTopLevelWindows) {
                        auto* pDialog = dynamic_cast<wxDialog*>(pWindow);
                        if (pDialog != nullptr && pDialog->IsModal()) pDialog->EndModal(wxID_CANCEL);
                    }
                });
            }
        });
        std::string strPath;
        const bool bChosen = chooser.ChooseOpenFile(request, strPath);
        typist.join();
        ASSERT_TRUE(bTyped);
        EXPECT_EQ(bChosen, row.bChosen);
        EXPECT_EQ(strPath, row.strPath);
        if (row.bChosen) {
            EXPECT_TRUE(messages.shown.empty());
        } else {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].strText, "Please choose an existing file.");
            EXPECT_EQ(messages.shown[0].icon, MessageIcon::Exclamation);
        }
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::test
