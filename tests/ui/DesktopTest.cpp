// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog on a desktop: Xvfb with a real window manager (xfwm4).
//
// - During a send (a pass, or the pause between passes of Send N times)
//   the window answers the window manager's _NET_WM_PING and repaints when
//   uncovered, each within 500 ms, while a click on Com2 and Esc change
//   nothing, then or afterwards. The same click and key do work once the
//   send is over, so the test knows they would have landed.
// - Load's chooser, the real GTK one under real keys: a name typed without
//   an extension gets the default one before the must-exist check, also
//   when a file of that bare name exists; a script whose name is Latin-1,
//   not UTF-8, is listed by the first filter, loaded byte for byte and sent.
// - The window is centred in the work area with the frame the window
//   manager draws, and the About box on it.
//
// The send is held at one pause by a gate the test opens, so it lasts as
// long as the test needs and no longer. Every wait has a bound and is for
// something the X server or the program does; the figures are printed.
#include <chrono>
#include <cmath>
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
#include "LoadedSymbol.h"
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

// A folder of the test's own, made the working directory, where the
// chooser opens; both go with the object.
class ChooserFolder {
public:
    explicit ChooserFolder(const std::string& strName)
        : m_dir(std::filesystem::path(::testing::TempDir()) / strName), m_cwd(std::filesystem::current_path()) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
    }
    ~ChooserFolder() {
        std::filesystem::current_path(m_cwd);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& strName, const std::string& strText) const {
        std::ofstream(m_dir / strName, std::ios::binary) << strText;
        return (m_dir / strName).string();
    }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_cwd;
};

// Cancels the chooser ("Open") from the program's side, as GTK's own
// Cancel button does. wx keeps no list of its GTK choosers, so it is found
// among GTK's windows.
void CancelChooser() {
    using ListFn = void* (*)();
    using FreeListFn = void (*)(void*);
    using TitleFn = const char* (*)(void*);
    using ResponseFn = void (*)(void*, int);
    static const auto listToplevels = LoadedFunction<ListFn>("gtk_window_list_toplevels");
    static const auto freeList = LoadedFunction<FreeListFn>("g_list_free");
    static const auto title = LoadedFunction<TitleFn>("gtk_window_get_title");
    static const auto respond = LoadedFunction<ResponseFn>("gtk_dialog_response");
    constexpr int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
    if (listToplevels == nullptr || freeList == nullptr || title == nullptr || respond == nullptr) return;
    // GList: the data, the next link, the one before.
    struct Link {
        void* pData;
        Link* pNext;
        Link* pPrev;
    };
    Link* pWindows = static_cast<Link*>(listToplevels());
    for (Link* pLink = pWindows; pLink != nullptr; pLink = pLink->pNext) {
        const char* pszTitle = title(pLink->pData);
        if (pszTitle != nullptr && std::string(pszTitle) == "Open") respond(pLink->pData, kResponseCancel);
    }
    freeList(pWindows);
}

// Presses keys in the chooser ("Open") once it shows, from a thread of its
// own while the test's thread runs the chooser, and waits, bounded, for
// the chooser to close; true when the keys went through and it closed.
// Should either fail, it cancels the chooser rather than let it hang.
bool DriveChooser(const std::vector<std::string>& keys) {
    bool bDone = Xdo("search --sync --onlyvisible --name '^Open$' windowactivate --sync");
    for (const std::string& strKeys : keys) bDone = bDone && Xdo(strKeys);
    bool bClosed = false;
    for (int i = 0; bDone && !bClosed && i < 100; ++i) {
        bClosed = !Xdo("search --onlyvisible --name '^Open$'");
        if (!bClosed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!bClosed) wxTheApp->CallAfter([] { CancelChooser(); });
    return bDone && bClosed;
}

TEST(FileChooser, TypedNameGetsTheDefaultExtensionBeforeTheMustExistCheck) {
    const ChooserFolder folder("chooser-extension");
    const std::string strAlpha = folder.Write("alpha.id", "86 21 01 FE");
    // Two names begin with what is typed, so the chooser cannot complete
    // it itself: the extension must come from the default.
    folder.Write("alphabet.ray", "86 21 01 FE");
    // A file of the bare name as well: the name still means the .id one.
    folder.Write("both", "84 06");
    const std::string strBoth = folder.Write("both.id", "86 21 01 FE");

    struct Row {
        const char* typed;
        bool bChosen;
        std::string strPath;
    };
    const Row rows[] = {{"alpha", true, strAlpha}, {"both", true, strBoth}, {"nothing", false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        RefusalThenCancel messages;
        GtkFileChooser chooser(messages);
        FileChooserRequest request;
        request.strFilter = kScriptFilter;
        request.strDefaultExt = "id";
        request.strInitialName = "*.ray";
        request.bMustExist = true;
        bool bTyped = false;
        // Ctrl+L opens the chooser's location entry, where a name is typed.
        std::thread typist(
            [&] { bTyped = DriveChooser({"key ctrl+l", std::string("type --delay 30 ") + row.typed, "key Return"}); });
        std::string strPath;
        const bool bChosen = chooser.ChooseOpenFile(request, strPath);
        typist.join();
        ASSERT_TRUE(bTyped) << "the keys did not reach the chooser, or it stayed open";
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
}

// Scripts copied from an old Windows machine carry Latin-1 names, which are
// not UTF-8. The first filter lists one; taken from the list it is loaded
// by its bytes, shown as Latin-1 in the command box, and Send puts its
// datagram on the port.
TEST_F(DialogFixture, ALatin1NamedScriptIsListedLoadedAndSent) {
    const ChooserFolder folder("chooser-latin1");
    const std::string strScript = folder.Write("lat\xe9.id", "86 21 01 FE");
    folder.Write("notes.txt", "not a script");
    GtkFileChooser realChooser(messages);
    services.pChooser = &realChooser;

    bool bPicked = false;
    // The list has the one file the first filter lets through; Home
    // selects it and Return takes it.
    std::thread picker([&] { bPicked = DriveChooser({"key Home", "key Return"}); });
    Click(IDC_LOAD);
    picker.join();
    ASSERT_TRUE(bPicked) << "the chooser took no file: its first filter did not list it, or it was refused";
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(dialog->ScriptPath(), strScript);
    EXPECT_EQ(dialog->Command(), strScript);
    const std::string strDir = strScript.substr(0, strScript.rfind('/') + 1);
    EXPECT_EQ(BoxText(IDC_COMMAND), strDir + "lat\xc3\xa9.id");

    Click(IDC_COM1);
    Click(IDC_SEND);
    EXPECT_EQ(FormatChars(serial.Chars()), "*86 21 01 FE");
    EXPECT_EQ(dialog->Status(), "Ready -> Com1 Port OPEN");
}

// Within a pixel of the middle: an odd difference of sizes has no exact one.
bool IsCentredIn(const wxRect& inner, const wxRect& outer) {
    return std::abs((inner.x - outer.x) - (outer.GetRight() - inner.GetRight())) <= 1 &&
           std::abs((inner.y - outer.y) - (outer.GetBottom() - inner.GetBottom())) <= 1;
}

std::string Describe(const std::optional<wxRect>& rect) {
    if (!rect) return "none";
    return std::to_string(rect->x) + "," + std::to_string(rect->y) + " " + std::to_string(rect->width) + "x" +
           std::to_string(rect->height);
}

// Waits (bounded) for the whole window to stand centred in outer: the frame
// comes from the window manager after the window shows, and the program
// moves the window once it has it.
std::optional<wxRect> CentredFrame(unsigned long nWindow, const wxRect& outer) {
    std::optional<wxRect> frame;
    PumpUntil([&] { return (frame = FrameRect(nWindow)) && IsCentredIn(*frame, outer); });
    return frame;
}

TEST_F(DialogFixture, TheWholeWindowFrameIncludedIsCentredAndTheAboutBoxOnIt) {
    const std::optional<wxRect> area = WorkArea();
    ASSERT_TRUE(area) << "the window manager announces no work area";
    const unsigned long window = XWindowOf(*dialog);
    ASSERT_NE(window, 0u);
    const std::optional<wxRect> frame = CentredFrame(window, *area);
    ASSERT_TRUE(frame) << "the window manager gave the dialog no frame";
    EXPECT_TRUE(IsCentredIn(*frame, *area)) << "frame " << Describe(frame) << " in the work area " << Describe(area);
    // A frame that is really there: a title bar above the client area.
    EXPECT_GT(frame->height, dialog->GetClientSize().y);

    std::optional<wxRect> aboutFrame;
    TemplateDialog::SetModalHook([&](TemplateDialog& about) {
        if (const unsigned long aboutWindow = XWindowOf(about)) aboutFrame = CentredFrame(aboutWindow, *frame);
        about.EndDialog(IDCANCEL);
    });
    dialog->SysCommand(IDM_ABOUT);
    TemplateDialog::SetModalHook(nullptr);
    ASSERT_TRUE(aboutFrame) << "the About box had no frame";
    EXPECT_TRUE(IsCentredIn(*aboutFrame, *frame)) << "About " << Describe(aboutFrame) << " on " << Describe(frame);
}

}  // namespace
}  // namespace vantrell::test
