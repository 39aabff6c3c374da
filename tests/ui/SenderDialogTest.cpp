// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog as a user drives it: start-up, the state table, the
// control read, the keyboard rules, Send N times on the simulated wire,
// the window menu and About box, help, and the exception report.
#include <csignal>
#include <climits>
#include <cstdio>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AboutDialog.h"
#include "AppInfo.h"
#include "DialogFixture.h"
#include "RecordingJobStops.h"
#include "SeaTalkWire.h"

namespace vantrell::test {
namespace {

using ::testing::ElementsAre;

// What the command box shows after the script "86 21 01" is sent: its tokens run together with no
// spaces.
constexpr char kEcho[] = "862101";

// At start no port is open and no script is loaded, the count is 5 and the Send button has the
// focus.
TEST_F(DialogFixture, StartsAsTheUserFirstSeesIt) {
    EXPECT_EQ(BoxText(IDC_STATUS), "Close -> Please, select SEATLAK  com PORT ");
    EXPECT_EQ(BoxText(IDC_COMMAND), "");
    EXPECT_EQ(BoxText(IDC_REPEAT), "5");
    EXPECT_EQ(dialog->FocusedControl(), dialog->Control(IDC_SEND));
    EXPECT_EQ(dialog->Port(), nullptr);
    EXPECT_EQ(dialog->ScriptPath(), "");
    EXPECT_EQ(dialog->Repeat(), 5);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(dialog->GetTitle(), "Vantrell  (c) The Vantrell Project 2026  vantrell-dev@example.org");
    EXPECT_EQ(dynamic_cast<wxButton*>(dialog->Control(IDC_SEND))->GetLabel(), "Send ");
}

// One row: what the user does, then what the boxes show.
enum class Act { Com1, Com2, Load, Send, SendN };

struct StateCase {
    const char* name;
    std::vector<Act> acts;
    const char* status;
    const char* command;  // "=path" stands for the loaded script's path
    // How many datagrams SplitDatagrams finds in everything written to the simulated wire.
    std::size_t datagrams;
};

// googletest prints a parameter through this overload, so a failing row is named rather than
// dumped field by field.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateTable : public DialogFixture, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTable, ShowsWhatTheStateAllows) {
    const StateCase& c = GetParam();
    // COM2 of this machine cannot be opened; COM1 fails on its second byte
    // only in the rows that say so.
    serial.Config("COM2").openError = SerialErrorKind::NotFound;
    // failWriteAt counts written bytes from 0, so 1 fails the second byte; only the two WriteFails
    // rows set it.
    if (std::string(c.name).find("WriteFails") != std::string::npos) serial.Config("COM1").failWriteAt = 1;
    const std::string strScript = WriteScript("86 21 01");
    chooser.answer = strScript;
    Type(IDC_REPEAT, "abc");  // never read by a refused or single send
    for (Act act : c.acts) {
        switch (act) {
            case Act::Com1: Click(IDC_COM1); break;
            case Act::Com2: Click(IDC_COM2); break;
            case Act::Load: Click(IDC_LOAD); break;
            case Act::Send: Click(IDC_SEND); break;
            // The count is typed just before the click, so rows that never reach Send N times
            // still have "abc" in the box.
            case Act::SendN: Type(IDC_REPEAT, "3"); Click(IDC_SENDN); break;
        }
    }
    // A row's command of "=path" is replaced by the temporary script's path, which is only known
    // at run time.
    const std::string strCommand = std::string(c.command) == "=path" ? strScript : c.command;
    EXPECT_EQ(dialog->Status(), c.status);
    EXPECT_EQ(BoxText(IDC_STATUS), c.status);
    EXPECT_EQ(dialog->Command(), strCommand);
    EXPECT_EQ(BoxText(IDC_COMMAND), strCommand);
    // On a mismatch the written characters are printed, to show what went out.
    EXPECT_EQ(SplitDatagrams(serial.Chars()).size(), c.datagrams) << FormatChars(serial.Chars());
    // Every refusal in the table is reported through the command box, never through a message box.
    EXPECT_TRUE(messages.shown.empty());
}

constexpr char kStart[] = "Close -> Please, select SEATLAK  com PORT ";
constexpr char kCom1[] = "Ready -> Com1 Port OPEN";
constexpr char kCom2Failed[] = "Error -> Can't open selected COM2";

// The refusal texts show the order of the checks. With neither a port nor a script, the port is
// reported, so the port is tested first. A failed COM2 open counts as no port. In the WriteFails
// rows the command box shows only "86", the one byte that went out, and Send N times stops after
// that single datagram.
INSTANTIATE_TEST_SUITE_P(
    Rows, StateTable,
    ::testing::Values(
        StateCase{"SendAtStart", {Act::Send}, kStart, "Com Port is CLOSE!", 0},
        StateCase{"SendNAtStartReadsNoCount", {Act::SendN}, kStart, "Com Port is CLOSE!", 0},
        StateCase{"SendWithPortOnly", {Act::Com1, Act::Send}, kCom1, "First Load Command!", 0},
        StateCase{"SendNWithPortOnly", {Act::Com1, Act::SendN}, kCom1, "First Load Command!", 0},
        StateCase{"SendWithScriptOnly", {Act::Load, Act::Send}, kStart, "Com Port is CLOSE!", 0},
        StateCase{"LoadShowsPathKeepsStatus", {Act::Com1, Act::Load}, kCom1, "=path", 0},
        StateCase{"SendWhenReadyEchoes", {Act::Com1, Act::Load, Act::Send}, kCom1, kEcho, 1},
        StateCase{"SendNWhenReady", {Act::Load, Act::Com1, Act::SendN}, kCom1, kEcho, 3},
        StateCase{"Com1TwiceReopens", {Act::Com1, Act::Com1}, kCom1, "", 0},
        StateCase{"Com2AfterCom1", {Act::Com1, Act::Com2}, kCom2Failed, "", 0},
        StateCase{"FailedPortRefuses", {Act::Com2, Act::Load, Act::Send}, kCom2Failed, "Com Port is CLOSE!", 0},
        StateCase{"FailedPortRefusesSendN", {Act::Com2, Act::Load, Act::SendN}, kCom2Failed, "Com Port is CLOSE!", 0},
        StateCase{"WriteFailsMidPass", {Act::Com1, Act::Load, Act::Send}, "Error -> Can't write to selected COM1", "86", 1},
        StateCase{"WriteFailsSkipsLaterPasses", {Act::Com1, Act::Load, Act::SendN},
                  "Error -> Can't write to selected COM1", "86", 1}),
    [](const ::testing::TestParamInfo<StateCase>& row) { return std::string(row.param.name); });

TEST_F(DialogFixture, ReplacingAPortClosesTheOldOneFirst) {
    Click(IDC_COM1);
    // After the first click the simulated serial layer holds COM1 open.
    ASSERT_TRUE(serial.IsHeld("COM1"));
    Click(IDC_COM1);  // would fail with Busy if the first were still open
    EXPECT_EQ(dialog->Status(), "Ready -> Com1 Port OPEN");
    Click(IDC_COM2);
    // Choosing COM2 releases COM1 as well as opening the new port.
    EXPECT_FALSE(serial.IsHeld("COM1"));
    EXPECT_TRUE(serial.IsHeld("COM2"));
    EXPECT_EQ(dialog->Status(), "Ready -> Com2 Port OPEN");
    EXPECT_EQ(dialog->Port()->PortName(), "COM2");
}

TEST_F(DialogFixture, WriteFailureSkipsTheRemainingPassesAndPauses) {
    serial.Config("COM1").failWriteAt = 4;  // the second byte of the second pass
    MakeReady();
    Type(IDC_REPEAT, "5");
    Click(IDC_SENDN);
    // The first pass went out whole and the second only as far as its first byte. The failed byte
    // is not recorded, and the third pass never starts.
    EXPECT_EQ(FormatChars(serial.Chars()), "*86 21 01 *86");
    // There is one pause, after the first pass. A pass that fails is not followed by a pause,
    // unlike the three pauses after three good passes.
    EXPECT_EQ(RepeatPauses(), 1u);
    EXPECT_EQ(dialog->Status(), "Error -> Can't write to selected COM1");
}

TEST_F(DialogFixture, LoadAsksForScriptsAndCancelKeepsThePath) {
    const std::string strScript = WriteScript("86 21 01");
    chooser.answer = strScript;
    Click(IDC_LOAD);
    EXPECT_EQ(chooser.last.strFilter, "Raymarine script files (*.ray)|*.id|All Files (*.*)|*.*||");
    EXPECT_EQ(chooser.last.strDefaultExt, "id");
    EXPECT_EQ(chooser.last.strInitialName, "*.ray");
    EXPECT_TRUE(chooser.last.bMustExist);
    EXPECT_EQ(chooser.last.pOwner, dialog.get());

    // A send puts the echo into the command field, so a later cancelled load has something other
    // than the path to show.
    Click(IDC_COM1);
    Click(IDC_SEND);
    Type(IDC_REPEAT, "9");
    // An empty answer acts as Cancel in the recording chooser.
    chooser.answer.reset();
    Click(IDC_LOAD);
    EXPECT_EQ(dialog->ScriptPath(), strScript);
    EXPECT_EQ(BoxText(IDC_COMMAND), kEcho);  // refreshed from the field
    // The cancelled load still rewrites the boxes from the stored fields, so the typed 9 is lost
    // and 5 returns.
    EXPECT_EQ(BoxText(IDC_REPEAT), "5");
}

TEST_F(DialogFixture, EchoKeepsBytesThatAreNotUtf8) {
    // The script holds two bytes between the tokens that do not form valid UTF-8.
    chooser.answer = WriteScript("86 \xE9\xFF" "21");
    Click(IDC_LOAD);
    Click(IDC_COM1);
    Click(IDC_SEND);
    EXPECT_EQ(dialog->Command(), "86\xE9\xFF" "21");
    // The box shows each such byte as one character of the same value, while Command keeps the
    // bytes themselves.
    EXPECT_EQ(Box(IDC_COMMAND)->GetValue(), wxString::FromUTF8("86\xC3\xA9\xC3\xBF" "21"));
    // A read of the controls leaves the field's own bytes alone.
    ASSERT_TRUE(dialog->UpdateData(true));
    EXPECT_EQ(dialog->Command(), "86\xE9\xFF" "21");
}

struct ReadCase {
    const char* text;
    const char* message;  // nullptr: accepted
    // What Repeat returns after the read. For a range failure this is the rejected number itself.
    int repeatAfter;
};

TEST_F(DialogFixture, ControlReadOfTheRepeatBox) {
    const std::string strRange = "Please enter an integer between 0 and 60.";
    const std::string strInteger = "Please enter an integer.";
    // A number that overflows is stored clamped: 12345678901 becomes INT_MAX before the range
    // check fails. Hex, trailing letters, an inner space, an empty box, and +0 or -0 all fail as
    // not an integer and leave 5 in place. Spaces or tabs around the digits, and +7, are accepted.
    const ReadCase cases[] = {
        {"61", strRange.c_str(), 61},
        {"-1", strRange.c_str(), -1},
        {"12345678901", strRange.c_str(), INT_MAX},
        {"-12345678901", strRange.c_str(), INT_MIN},
        {"", strInteger.c_str(), 5},
        {"abc", strInteger.c_str(), 5},
        {"5x", strInteger.c_str(), 5},
        {"0x5", strInteger.c_str(), 5},
        {"+0", strInteger.c_str(), 5},
        {"-0", strInteger.c_str(), 5},
        {"7 8", strInteger.c_str(), 5},
        {" 7 ", nullptr, 7},
        {"\t7\t", nullptr, 7},
        {"+7", nullptr, 7},
        {"0", nullptr, 0},
        {"00", nullptr, 0},
        {"60", nullptr, 60},
        // Only the first 31 characters count: the 7 lies beyond them.
        {"                               7", strInteger.c_str(), 5},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string("repeat box \"") + c.text + "\"");
        dialog->UpdateData(false);  // back to 5, focus elsewhere
        messages.shown.clear();
        // Focus starts on Send so the row can tell whether a failed read moved it to the repeat
        // box.
        dialog->Control(IDC_SEND)->SetFocus();
        Type(IDC_REPEAT, c.text);

        const bool bRead = dialog->UpdateData(true);
        EXPECT_EQ(dialog->Repeat(), c.repeatAfter);
        if (c.message == nullptr) {
            EXPECT_TRUE(bRead);
            EXPECT_TRUE(messages.shown.empty());
            // A good read leaves the focus where it was.
            EXPECT_EQ(dialog->FocusedControl(), dialog->Control(IDC_SEND));
            // Keep the next row starting from 5.
            Type(IDC_REPEAT, "5");
            ASSERT_TRUE(dialog->UpdateData(true));
            continue;
        }
        EXPECT_FALSE(bRead);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].strText, c.message);
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(messages.shown[0].strTitle, AppTitle());
        EXPECT_EQ(messages.shown[0].pOwner, dialog.get());
        // A failed read puts the focus in the repeat box with its whole text selected, from 0 to
        // the last position, ready to be typed over.
        EXPECT_EQ(dialog->FocusedControl(), dialog->Control(IDC_REPEAT));
        long nFrom = -1;
        long nTo = -1;
        Box(IDC_REPEAT)->GetSelection(&nFrom, &nTo);
        EXPECT_EQ(nFrom, 0);
        EXPECT_EQ(nTo, Box(IDC_REPEAT)->GetLastPosition());
        // A failed range test leaves the bad value stored; restore 5.
        Type(IDC_REPEAT, "5");
        ASSERT_TRUE(dialog->UpdateData(true));
    }
}

// Enter on a button clicks it: the port opens and Result stays -1, so the dialog was not ended
// with OK.
TEST_F(DialogFixture, EnterClicksTheFocusedButton) {
    dialog->Control(IDC_COM1)->SetFocus();
    Press(WXK_RETURN);
    EXPECT_EQ(dialog->Status(), "Ready -> Com1 Port OPEN");
    EXPECT_EQ(dialog->Result(), -1);
}

// Enter in any of the three boxes ends the dialog with OK, but only after a good read of the
// count, wherever the focus is.
TEST_F(DialogFixture, EnterInABoxIssuesOk) {
    struct Row {
        int nBox;
        const char* repeat;
        int result;
    };
    // The last three rows put a bad count in the repeat box while the focus sits in each box in
    // turn. All three are refused, and the focus moves to the repeat box.
    const Row rows[] = {
        {IDC_STATUS, "7", IDOK},    {IDC_COMMAND, "7", IDOK},    {IDC_REPEAT, "7", IDOK},
        {IDC_STATUS, "61", -1},     {IDC_COMMAND, "abc", -1},    {IDC_REPEAT, "61", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("box " + std::to_string(row.nBox) + " count \"" + row.repeat + "\"");
        // A good row ends the dialog with OK, so each row starts from a fresh one.
        Restart();
        messages.shown.clear();
        Type(IDC_REPEAT, row.repeat);
        dialog->Control(row.nBox)->SetFocus();
        Press(WXK_RETURN);
        EXPECT_EQ(dialog->Result(), row.result);
        EXPECT_EQ(messages.shown.size(), row.result == IDOK ? 0u : 1u);
        if (row.result == IDOK) {
            // The count read on the way to OK is 7, the typed value.
            EXPECT_EQ(dialog->Repeat(), 7);
        } else {
            EXPECT_EQ(dialog->FocusedControl(), dialog->Control(IDC_REPEAT));
        }
    }
}

TEST_F(DialogFixture, EscapeAndCloseCancelWhateverTheCount) {
    // Cancel does not read the controls, so "abc" in the repeat box brings no message.
    Type(IDC_REPEAT, "abc");
    Press(WXK_ESCAPE);
    EXPECT_EQ(dialog->Result(), IDCANCEL);
    EXPECT_TRUE(messages.shown.empty());

    Restart();
    Type(IDC_REPEAT, "abc");
    // The event is built by hand with the dialog as its object, the way the close box delivers it.
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
    close.SetEventObject(dialog.get());
    dialog->GetEventHandler()->ProcessEvent(close);  // the close box
    EXPECT_EQ(dialog->Result(), IDCANCEL);

    Restart();
    dialog->SysCommand(SC_CLOSE);  // the window menu's Close
    EXPECT_EQ(dialog->Result(), IDCANCEL);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(DialogFixture, TabFollowsTheTemplateOrder) {
    // Send appears at both ends because Tab from the repeat box wraps round to the first control.
    const std::vector<int> order = {IDC_SEND, IDC_COMMAND, IDC_LOAD, IDC_STATUS, IDC_COM1,
                                    IDC_COM2, IDC_SENDN,   IDC_REPEAT, IDC_SEND};
    for (std::size_t i = 1; i < order.size(); ++i) {
        Press(WXK_TAB);
        EXPECT_EQ(dialog->FocusedControl(), dialog->Control(order[i])) << "after Tab " << i;
    }
    // The test i-- > 0 runs before the body, so i goes from 7 down to 0 and Shift+Tab walks the
    // list back to the first Send.
    for (std::size_t i = order.size() - 1; i-- > 0;) {
        Press(WXK_TAB, wxMOD_SHIFT);
        EXPECT_EQ(dialog->FocusedControl(), dialog->Control(order[i])) << "Shift+Tab to " << order[i];
    }
    // Tabbing into a box selects its text, ready to be typed over.
    dialog->Control(IDC_SENDN)->SetFocus();
    Press(WXK_TAB);
    long nFrom = -1;
    long nTo = -1;
    Box(IDC_REPEAT)->GetSelection(&nFrom, &nTo);
    EXPECT_EQ(nFrom, 0);
    // The box holds the single character "5", so a full selection ends at 1.
    EXPECT_EQ(nTo, 1);
}

TEST_F(DialogFixture, TypedCountIsLostToAnotherExchange) {
    Type(IDC_REPEAT, "9");
    // Opening the port exchanges data with the controls, which writes the stored 5 back over the
    // typed 9.
    Click(IDC_COM1);
    EXPECT_EQ(BoxText(IDC_REPEAT), "5");
    EXPECT_EQ(dialog->Repeat(), 5);
    Type(IDC_REPEAT, "9");
    Click(IDC_SEND);  // a refusal exchanges too
    EXPECT_EQ(BoxText(IDC_REPEAT), "5");
}

// A count of 0 is accepted and stored, sends nothing and makes no pause. No pass ran, so the
// command box still holds the script path.
TEST_F(DialogFixture, SendNTimesWithZeroSendsNothing) {
    MakeReady();
    Type(IDC_REPEAT, "0");
    Click(IDC_SENDN);
    EXPECT_TRUE(serial.Chars().empty());
    EXPECT_EQ(RepeatPauses(), 0u);
    EXPECT_EQ(dialog->Repeat(), 0);
    EXPECT_EQ(BoxText(IDC_COMMAND), chooser.answer.value());
}

TEST_F(DialogFixture, SendNTimesThreeDatagramsOneSecondApart) {
    MakeReady();
    Type(IDC_REPEAT, "3");
    Click(IDC_SENDN);
    const auto datagrams = SplitDatagrams(serial.Chars());
    ASSERT_EQ(datagrams.size(), 3u) << FormatChars(serial.Chars());
    for (const auto& datagram : datagrams) {
        // Each datagram's first byte carries the true flag and the others carry false.
        EXPECT_THAT(datagram, ElementsAre(SeaTalkChar{0x86, true}, SeaTalkChar{0x21, false},
                                          SeaTalkChar{0x01, false}));
    }
    // Three passes give three repeat pauses.
    EXPECT_EQ(RepeatPauses(), 3u);
    // The pause follows each pass, the last one included.
    EXPECT_EQ(serial.Sleeps().back(), kRepeatPauseMs);
    EXPECT_EQ(BoxText(IDC_COMMAND), kEcho);
}

// 61 fails the range read before any pass, so the wire stays empty and the dialog stays open.
TEST_F(DialogFixture, SendNTimesWithABadCountSendsNothing) {
    MakeReady();
    Type(IDC_REPEAT, "61");
    Click(IDC_SENDN);
    EXPECT_TRUE(serial.Chars().empty());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].strText, "Please enter an integer between 0 and 60.");
    EXPECT_EQ(dialog->Result(), -1);
}

TEST_F(DialogFixture, ScriptDeletedAfterLoadIsReported) {
    const std::string strScript = MakeReady();
    // The file is gone after Load, so the next pass that opens it raises the not-found report.
    std::remove(strScript.c_str());
    for (int nButton : {IDC_SEND, IDC_SENDN}) {
        SCOPED_TRACE(nButton == IDC_SEND ? "Send" : "Send N times");
        messages.shown.clear();
        Click(nButton);
        ASSERT_EQ(messages.shown.size(), 1u);
        // The report carries no file name. Its title is the test program's own name, which
        // AppTitle takes from the executable.
        EXPECT_EQ(messages.shown[0].strText, "an unnamed file was not found.");
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::Stop);
        EXPECT_FALSE(messages.shown[0].bSystemModal);
        EXPECT_EQ(messages.shown[0].strTitle, "ui_dialog_test");
        EXPECT_EQ(messages.shown[0].pOwner, dialog.get());
        EXPECT_EQ(BoxText(IDC_COMMAND), strScript);  // the pass never refreshed it
        EXPECT_EQ(RepeatPauses(), 0u);
        EXPECT_EQ(dialog->Result(), -1);
    }
    EXPECT_TRUE(serial.Chars().empty());
}

TEST_F(DialogFixture, HelpAsksForTheDialogsTopic) {
    // F1 with Shift, Control or Alt asks for nothing; only a bare F1 opens help.
    Press(WXK_F1, wxMOD_SHIFT);
    Press(WXK_F1, wxMOD_CONTROL);
    Press(WXK_F1, wxMOD_ALT);
    EXPECT_TRUE(help.asked.empty());

    Press(WXK_F1);
    ASSERT_EQ(help.asked.size(), 1u);
    // No help beside a test program, nor installed for it.
    EXPECT_EQ(help.asked[0].first, HelpFileFromPath(ExecutablePath()));
    EXPECT_EQ(help.asked[0].second, 0x20000u + 102u);
    EXPECT_TRUE(messages.shown.empty());

    // The opener found nothing to show the page with, and says so late.
    ASSERT_TRUE(help.lateFailure);
    // Calling the stored callback reports the late failure. Setting bStarts to false then makes
    // the next request fail at once, so each path shows one box.
    help.lateFailure();
    help.bStarts = false;
    Press(WXK_F1);
    ASSERT_EQ(messages.shown.size(), 2u);
    for (const MessageRequest& shown : messages.shown) {
        EXPECT_EQ(shown.strText, "Failed to launch help.");
        EXPECT_EQ(shown.icon, MessageIcon::Exclamation);
        EXPECT_EQ(shown.strTitle, "ui_dialog_test");
        EXPECT_EQ(shown.pOwner, dialog.get());
    }
    EXPECT_EQ(dialog->Result(), -1);
}

TEST_F(DialogFixture, WindowMenuEndsWithAbout) {
    const auto& menu = dialog->SystemMenu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].strText, "Close");
    EXPECT_EQ(menu[0].nId, SC_CLOSE);
    EXPECT_EQ(menu[1].nId, 0u);  // separator
    EXPECT_EQ(menu[2].strText, "&About Vantrell...");
    EXPECT_EQ(menu[2].nId, static_cast<unsigned>(IDM_ABOUT));
}

TEST_F(DialogFixture, StatusTipSaysWhichDeviceAndWhyItFailed) {
    serial.Config("COM2").openError = SerialErrorKind::AccessDenied;
    Click(IDC_COM2);
    EXPECT_EQ(dialog->Status(), "Error -> Can't open selected COM2");
    EXPECT_EQ(Box(IDC_STATUS)->GetToolTipText(),
              "COM2: no permission: add yourself to the dialout group and log in again");
    // A later good open on COM1 drops the reason and leaves only the device name.
    Click(IDC_COM1);
    EXPECT_EQ(Box(IDC_STATUS)->GetToolTipText(), "COM1");
}

// Lets the simulated clock have every pause, first handing hook the
// pause's number (from 0, the port's 10 ms pauses and the 1000 ms pauses
// between passes alike) and its length.
class HookedClock final : public Sleeper {
public:
    explicit HookedClock(Sleeper& inner) : m_inner(inner) {}
    // The hook sees the pause's number before it is counted and before the simulated clock moves,
    // so a stop requested there is already pending while that pause runs.
    void SleepMs(std::uint32_t ms) override {
        if (hook) hook(m_nPauses, ms);
        ++m_nPauses;
        m_inner.SleepMs(ms);
    }
    std::function<void(std::size_t, std::uint32_t)> hook;

private:
    Sleeper& m_inner;
    // Counts every pause since construction; the first one is number 0.
    std::size_t m_nPauses = 0;
};

struct StopCase {
    const char* name;
    int nButton;              // IDC_SEND, or IDC_SENDN with 3 passes
    int nTokens;              // the script: 86 21 01 FE, then 00 up to nTokens
    std::size_t nStopAtPause; // pause k of byte n is 3 (n - 1) + k
    // How many SIGTERM requests the hook makes at that pause.
    int nStops;
    // Characters on the wire when the click returns.
    std::size_t nCharsSent;
    // Pauses of the repeat length, as counted by RepeatPauses.
    std::size_t nRepeatPauses;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringSend : public DialogFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringSend, EndsTheDatagramNeverHalfOfIt) {
    const StopCase& c = GetParam();
    HookedClock clock(serial.Clock());
    // Both the port and the pause between passes use the hooked clock, so one count covers them
    // all.
    services.portFactory = [&] { return std::make_unique<CSeaTalkPort>(serial, clock, nullptr); };
    services.pSleeper = &clock;
    clock.hook = [&](std::size_t nPause, std::uint32_t) {
        if (nPause != c.nStopAtPause) return;
        for (int i = 0; i < c.nStops; ++i) stop.Request(SIGTERM);
        // Wake comes after the requests, so a pause already under way notices them.
        stop.Wake();
    };
    std::string strScript = "86 21 01 FE";
    // With nTokens 30 the loop appends 26 zeros, 30 bytes in all; nTokens 4 leaves just the four
    // base tokens.
    for (int i = 4; i < c.nTokens; ++i) strScript += " 00";
    chooser.answer = WriteScript(strScript);
    Click(IDC_LOAD);
    Click(IDC_COM1);
    Type(IDC_REPEAT, "3");
    Click(c.nButton);

    const auto chars = serial.Chars();
    EXPECT_EQ(chars.size(), c.nCharsSent) << FormatChars(chars);
    EXPECT_EQ(SplitDatagrams(chars).size(), 1u) << FormatChars(chars);
    EXPECT_EQ(RepeatPauses(), c.nRepeatPauses);
    EXPECT_EQ(dialog->Status(), "Ready -> Com1 Port OPEN");
    EXPECT_TRUE(messages.shown.empty());
}

// Pause 4 is 3 (2 - 1) + 1, inside byte 2. Pause 12 follows the twelve pauses of the first pass's
// four bytes, so it is the first pause between passes. One stop lets the datagram end, while a
// second cuts it after the byte in flight, giving 2 characters. The 28 remaining bytes take about
// 904 ms and 38 take about 1227 ms, so 30 tokens go out whole and 40 stop at 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, StopDuringSend,
    ::testing::Values(
        StopCase{"FirstStopLetsTheDatagramEnd", IDC_SEND, 4, 4, 1, 4, 0},
        StopCase{"SecondStopEndsAfterTheByteInFlight", IDC_SEND, 4, 4, 2, 2, 0},
        // A byte costs 32.3 ms: 28 more go out within a second, 38 do not.
        StopCase{"ARestWithinASecondGoesOut", IDC_SEND, 30, 4, 1, 30, 0},
        StopCase{"ALongerRestEndsAfterTheByteInFlight", IDC_SEND, 40, 4, 1, 2, 0},
        StopCase{"StopInAPassEndsSendNTimesAfterIt", IDC_SENDN, 4, 4, 1, 4, 0},
        StopCase{"StopInAPauseEndsSendNTimes", IDC_SENDN, 4, 12, 1, 4, 1}),
    [](const ::testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

// Each pass is one datagram: Ctrl-Z is held for every pass whole, and
// never in the pause between passes.
TEST_F(DialogFixture, JobControlStopsAreHeldForEachPassWhole) {
    // The recorder notes each hold and release with the number of characters written so far.
    RecordingJobStops jobStops([this] { return serial.Chars().size(); });
    HookedClock clock(serial.Clock());
    // Only pauses of the repeat length are noted; the port's own 10 ms pauses are not.
    clock.hook = [&](std::size_t, std::uint32_t ms) {
        if (ms == kRepeatPauseMs) jobStops.Note("pause");
    };
    services.pSleeper = &clock;
    services.pJobStops = &jobStops;
    chooser.answer = WriteScript("86 21 01 FE");
    Click(IDC_LOAD);
    Click(IDC_COM1);
    Type(IDC_REPEAT, "2");
    Click(IDC_SENDN);
    Click(IDC_SEND);

    // Two passes of Send N times, then one Send. Each pass of four bytes is held before it starts
    // and released after it ends. A pause is noted after each of the two passes, the last one
    // included, and always outside a hold.
    EXPECT_EQ(jobStops.trace,
              "hold 0, release 4, pause 4, hold 4, release 8, pause 8, hold 8, release 12");
}

// What the About box showed while it ran modally over the main dialog.
struct AboutSeen {
    int nRuns = 0;
    std::string strCaption;
    std::vector<std::string> texts;
    bool bOkFocused = false;
    bool bModalOverMain = false;
    // Help requests made by F1 pressed inside About, as path and number pairs.
    std::vector<std::pair<std::string, unsigned long>> help;
};

class AboutFixture : public DialogFixture {
protected:
    // Each About box that opens is looked at and then closed with nKey.
    void CloseAboutWith(int nKey) {
        // The hook is set on TemplateDialog as a whole and runs inside each modal run; pressing
        // nKey at its end is what closes the box.
        TemplateDialog::SetModalHook([this, nKey](TemplateDialog& about) {
            ++seen.nRuns;
            seen.strCaption = about.GetTitle().utf8_str().data();
            for (wxWindow* pChild : about.GetChildren()) seen.texts.push_back(pChild->GetLabel().utf8_str().data());
            seen.bOkFocused = about.FocusedControl() == about.Control(IDOK);
            // GTK's modal grab keeps input from every other window of the program.
            seen.bModalOverMain = about.IsModal() && about.GetParent() == dialog.get();
            // Cleared so that only the F1 pressed inside About is recorded.
            help.asked.clear();
            Press(about, WXK_F1);
            seen.help = help.asked;
            Press(about, nKey);
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed before the fixture goes away and cannot
        // fire in a later test.
        TemplateDialog::SetModalHook(nullptr);
        DialogFixture::TearDown();
    }
    AboutSeen seen;
};

TEST_F(AboutFixture, OpensFromTheWindowMenu) {
    CloseAboutWith(WXK_RETURN);
    dialog->SysCommand(IDM_ABOUT);
    ASSERT_EQ(seen.nRuns, 1);
    EXPECT_EQ(seen.strCaption, "About Vantrell");
    EXPECT_THAT(seen.texts, ::testing::IsSupersetOf({std::string("Vantrell Version 1.0"),
                                                     std::string("Copyright (C) 2026 The Vantrell Project"),
                                                     std::string("vantrell-dev@example.org"), std::string("OK")}));
    EXPECT_TRUE(seen.bOkFocused);
    EXPECT_TRUE(seen.bModalOverMain);
    ASSERT_EQ(seen.help.size(), 1u);
    // About asks for its own topic, a different number from the main dialog's.
    EXPECT_EQ(seen.help[0].second, 0x20000u + 100u);
    // Back in the main dialog, nothing changed.
    EXPECT_TRUE(dialog->IsEnabled());
    EXPECT_EQ(dialog->Result(), -1);
    EXPECT_EQ(BoxText(IDC_STATUS), kStart);
}

TEST_F(AboutFixture, EveryCommandOfItsGroupOpensAboutAndAnyKeyClosesIt) {
    CloseAboutWith(WXK_ESCAPE);
    // Escape closes About here, so a key other than Enter ends it too. Each of the sixteen ids
    // from 16 to 31 opens it once.
    for (unsigned nId = 16; nId <= 31; ++nId) dialog->SysCommand(nId);
    EXPECT_EQ(seen.nRuns, 16);
    dialog->SysCommand(32);  // another command: nothing opens
    EXPECT_EQ(seen.nRuns, 16);
    EXPECT_EQ(dialog->Result(), -1);
}

}  // namespace
}  // namespace vantrell::test
