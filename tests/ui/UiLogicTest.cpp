// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the UI layer that need no display: names derived from the
// executable and where its help is, the minimised icon's place, the
// chooser's filter on Linux, the exception report's choice of box, text
// conversion, dialog units, the port's tooltip, the stop request.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppIcon.h"
#include "AppInfo.h"
#include "DataExchange.h"
#include "ExceptionReport.h"
#include "MessageBox.h"
#include "ScriptFile.h"
#include "ScriptFiles.h"
#include "SeaTalkPort.h"
#include "SenderDialog.h"
#include "SimulatedSerial.h"
#include "StopSignals.h"
#include "TemplateDialog.h"
#include "UiServices.h"
#include "UiText.h"

namespace vantrell {
namespace {

// The title drops only the file name's last extension. A dot in a directory name such as v1.2 is
// ignored, and a name that starts with its only dot keeps it. The help file is the title plus
// .html in the same directory, with ./ for a bare name.
TEST(AppInfo, TitleAndHelpFileComeFromTheExecutable) {
    struct Row {
        const char* path;
        const char* title;
        const char* help;
    };
    const Row rows[] = {
        {"/usr/bin/vantrell", "vantrell", "/usr/bin/vantrell.html"},
        {"/opt/tools/Vantrell.bin", "Vantrell", "/opt/tools/Vantrell.html"},
        {"/opt/v1.2/sender", "sender", "/opt/v1.2/sender.html"},
        {"/home/a/.hidden", ".hidden", "/home/a/.hidden.html"},
        {"vantrell", "vantrell", "./vantrell.html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(TitleFromPath(row.path), row.title);
        EXPECT_EQ(HelpFileFromPath(row.path), row.help);
    }
    // The installed place is the executable's directory, then ../share and the program's help
    // directory, then the title with .html.
    EXPECT_EQ(InstalledHelpFileFromPath("/usr/bin/vantrell"), "/usr/bin/../share/vantrell/help/vantrell.html");
    // AppTitle applies the same rule to the running test program.
    EXPECT_EQ(AppTitle(), "ui_logic_test");
}

TEST(AppInfo, HelpIsFoundBesideTheProgramThenWhereItIsInstalled) {
    const std::string strRoot = ::testing::TempDir() + "/help-search";
    const std::string strExe = strRoot + "/bin/seatalk";
    const std::string strBeside = strRoot + "/bin/seatalk.html";
    const std::string strInstalled = strRoot + "/bin/../share/vantrell/help/seatalk.html";
    // Anything left from an earlier run is removed, so the first lookup sees neither file.
    std::filesystem::remove_all(strRoot);
    std::filesystem::create_directories(strRoot + "/bin");
    std::filesystem::create_directories(strRoot + "/share/vantrell/help");
    EXPECT_EQ(FindHelpFile(strExe), strBeside);  // neither: the request fails on this one
    std::ofstream(strInstalled) << "<html></html>";
    // With only the installed file present, it is the one found.
    EXPECT_EQ(FindHelpFile(strExe), strInstalled);
    std::ofstream(strBeside) << "<html></html>";
    // Once both files exist, the one beside the program wins.
    EXPECT_EQ(FindHelpFile(strExe), strBeside);
    std::filesystem::remove_all(strRoot);
}

TEST(Help, TopicUrlEscapesThePath) {
    // The path becomes a file URL, and the number goes after #topic- in hex.
    EXPECT_EQ(HelpTopicUrl("/usr/share/vantrell/help/vantrell.html", 0x20066),
              "file:///usr/share/vantrell/help/vantrell.html#topic-0x20066");
    // Each byte outside the plain set is written as %XX of that byte, so the space becomes %20,
    // the # becomes %23 and the two-byte sequence becomes %C3%BC. This keeps the file's own #
    // apart from the topic's.
    EXPECT_EQ(HelpTopicUrl("/home/j\xC3\xBCrg/My Help#1.html", 0x20064),
              "file:///home/j%C3%BCrg/My%20Help%231.html#topic-0x20064");
}

// The device and the reason a user can act on, for each way a port fails.
TEST(PortTip, SaysWhichDeviceAndWhy) {
    struct Row {
        const char* name;
        SimulatedPortConfig config;
        int nBytes;  // sent after the open
        const char* tip;
    };
    SimulatedPortConfig noParity;
    noParity.dropsParity = true;
    SimulatedPortConfig refuses;
    refuses.refusesSettings = true;
    SimulatedPortConfig pulled;
    // The device vanishes after one byte, so the pulled row sends two and the second write meets
    // the missing device.
    pulled.vanishAfter = 1;
    const auto failing = [](SerialErrorKind kind) {
        SimulatedPortConfig config;
        config.openError = kind;
        return config;
    };
    const Row rows[] = {
        {"works", {}, 1, "/dev/ttyUSB0"},
        {"busy", failing(SerialErrorKind::Busy), 0,
         "/dev/ttyUSB0: busy: Device or resource busy"},
        {"no permission", failing(SerialErrorKind::AccessDenied), 0,
         "/dev/ttyUSB0: no permission: add yourself to the dialout group and log in again"},
        {"not serial", failing(SerialErrorKind::NotSerial), 0,
         "/dev/ttyUSB0: not a serial device (Inappropriate ioctl for device)"},
        {"absent", failing(SerialErrorKind::NotFound), 0,
         "/dev/ttyUSB0: not found: is the adapter plugged in?"},
        {"settings refused", refuses, 0,
         "/dev/ttyUSB0: refused the SeaTalk line settings (4800 baud, 8 data bits, 1 stop bit)"},
        {"pulled out", pulled, 2,
         "/dev/ttyUSB0: the device went away: is the adapter plugged in? (Input/output error"},
        {"no parity", noParity, 1,
         "/dev/ttyUSB0: cannot send parity, which carries the SeaTalk command bit: use a UART that can"
         " (not a Raspberry Pi's mini UART) or a USB serial adapter"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedSerial serial;
        serial.AddPort("/dev/ttyUSB0", row.config);
        CSeaTalkPort port(serial, serial.Clock(), nullptr);
        port.OpenPort("/dev/ttyUSB0");
        for (int i = 0; i < row.nBytes; ++i) port.SendByte(0x86, 1);
        const std::string strTip = PortTip(&port);
        // Only the start of the tip is compared, so a row may give a prefix and leave the system's
        // own wording after it.
        EXPECT_EQ(strTip.substr(0, std::string(row.tip).size()), row.tip) << strTip;
    }
    // With no port object the tip is empty.
    EXPECT_EQ(PortTip(nullptr), "");
}

TEST(StopSignals, RecordsTheFirstSignalAndEndsAPause) {
    StopSignals stop;
    EXPECT_FALSE(stop.Requested());
    // A second signal raises the count but does not replace the first.
    stop.Request(SIGHUP);
    stop.Request(SIGINT);
    EXPECT_EQ(stop.Signal(), SIGHUP);
    EXPECT_EQ(stop.Count(), 2);
    // Were the request not looked at, this would wait an hour.
    stop.Pause(3600 * 1000);

    StopSignals later;
    // The request may land before or during Pause. Either way Wake must end it, or the join would
    // wait an hour.
    std::thread asker([&later] {
        later.Request(SIGTERM);
        later.Wake();
    });
    later.Pause(3600 * 1000);
    asker.join();
    EXPECT_EQ(later.Signal(), SIGTERM);
}

TEST(MessageIcons, ExclamationAndStopDiffer) {
    const wxImage exclamation = MessageIconBitmap(MessageIcon::Exclamation).ConvertToImage();
    const wxImage stopSign = MessageIconBitmap(MessageIcon::Stop).ConvertToImage();
    // Both icons are 32 by 32 pixels.
    ASSERT_EQ(exclamation.GetSize(), wxSize(32, 32));
    ASSERT_EQ(stopSign.GetSize(), wxSize(32, 32));
    // The middle of the triangle is yellow, of the disc red.
    EXPECT_GT(exclamation.GetRed(8, 25), 200);
    EXPECT_GT(exclamation.GetGreen(8, 25), 150);
    EXPECT_GT(stopSign.GetRed(8, 16), 150);
    EXPECT_LT(stopSign.GetGreen(8, 16), 80);
}

// The third row is -11 / 2, which C++ truncates to -5 where rounding down would give -6.
TEST(AppIcon, MinimisedIconPositionTruncatesTowardZero) {
    EXPECT_EQ(IconPosition(33, 33, 32, 32), wxPoint(1, 1));
    EXPECT_EQ(IconPosition(30, 33, 32, 32), wxPoint(0, 1));  // (-1) / 2 is 0, not -1
    EXPECT_EQ(IconPosition(20, 20, 32, 32), wxPoint(-5, -5));
}

TEST(FileChooser, FilterListsScriptsOfBothExtensions) {
    // The chooser string is label and pattern pairs ended by a double bar. The initial name *.ray
    // joins the first entry's patterns ahead of *.id.
    const auto entries = TranslateFilter("Raymarine script files (*.ray)|*.id|All Files (*.*)|*.*||", "*.ray");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strLabel, "Raymarine script files (*.ray)");
    EXPECT_EQ(entries[0].patterns, (std::vector<std::string>{"*.ray", "*.id"}));
    EXPECT_EQ(entries[1].strLabel, "All Files (*.*)");
    // *.* becomes *, so names without a dot are listed too.
    EXPECT_EQ(entries[1].patterns, (std::vector<std::string>{"*"}));
    // A plain initial name narrows nothing.
    EXPECT_EQ(TranslateFilter("Scripts|*.id||", "x.id")[0].patterns, (std::vector<std::string>{"*.id"}));
}

TEST(FileChooser, ANameWithoutExtensionMeansTheFileWithTheDefaultOneFirst) {
    const ScriptFiles files;
    // Four files: both and both.id, a bare file with no extension match, and only.id.
    for (const char* name : {"both", "both.id", "bare", "only.id"}) files.Write(name, "86 21 01 FE");
    struct Row {
        std::string strTyped;
        std::string strMeant;
    };
    // A typed name without an extension means name.id when that file exists, else the bare file
    // when it exists, else name.id. A name with an extension stays as typed, and dots in
    // directories or a leading dot do not count as an extension.
    const Row rows[] = {
        {files.Path("both"), files.Path("both.id")},
        {files.Path("bare"), files.Path("bare")},
        {files.Path("only"), files.Path("only.id")},
        {files.Path("nothing"), files.Path("nothing.id")},
        {files.Path("nothing.ray"), files.Path("nothing.ray")},
        {files.Path("both.id"), files.Path("both.id")},
        {"/a.b/name", "/a.b/name.id"},
        {"/a/.profile", "/a/.profile.id"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.strTyped);
        EXPECT_EQ(ApplyDefaultExtension(row.strTyped, "id"), row.strMeant);
    }
}

TEST(ExceptionReport, ChoosesTheBoxByKind) {
    // An exception whose what() is empty, so the fallback text is chosen by the command's origin.
    struct NoMessage : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    struct Row {
        const char* name;
        std::exception_ptr error;
        CommandOrigin origin;
        bool bBox;
        const char* text;
        MessageIcon icon;
        bool bSystemModal;
    };
    // File errors show their own text with Stop. Running out of memory shows Exclamation and is
    // system-modal. A UserException shows no box. An exception with no text, or one not derived
    // from std::exception, gets a fallback text chosen by origin.
    const Row rows[] = {
        {"file", std::make_exception_ptr(FileException(FileException::fileNotFound, 2)), CommandOrigin::Control,
         true, "an unnamed file was not found.", MessageIcon::Stop, false},
        {"memory", std::make_exception_ptr(std::bad_alloc()), CommandOrigin::Control, true, "Out of memory.",
         MessageIcon::Exclamation, true},
        {"user", std::make_exception_ptr(UserException()), CommandOrigin::Control, false, "", MessageIcon::Stop,
         false},
        {"with text", std::make_exception_ptr(std::runtime_error("disk on fire")), CommandOrigin::Other, true,
         "disk on fire", MessageIcon::Stop, false},
        {"no text, control", std::make_exception_ptr(NoMessage()), CommandOrigin::Control, true,
         "Internal application error.", MessageIcon::Stop, false},
        {"no text, other", std::make_exception_ptr(NoMessage()), CommandOrigin::Other, true, "Command failed.",
         MessageIcon::Stop, false},
        {"not std, control", std::make_exception_ptr(42), CommandOrigin::Control, true,
         "Internal application error.", MessageIcon::Stop, false},
        {"not std, other", std::make_exception_ptr(42), CommandOrigin::Other, true, "Command failed.",
         MessageIcon::Stop, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto box = DescribeException(row.error, row.origin);
        ASSERT_EQ(box.has_value(), row.bBox);
        if (!box) continue;
        EXPECT_EQ(box->strText, row.text);
        EXPECT_EQ(box->icon, row.icon);
        EXPECT_EQ(box->bSystemModal, row.bSystemModal);
    }
}

TEST(UiText, BadUtf8FallsBackToLatin1WithoutLoss) {
    // Valid UTF-8 converts as UTF-8.
    EXPECT_EQ(ToWx("Gr\xC3\xBC\xC3\x9F"), wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"));
    const std::string strLatin1 = "86 \xE9\xFF 21";
    const wxString shown = ToWx(strLatin1);
    // Invalid UTF-8 turns each byte into one character of the same value, so the length matches
    // the byte count and character 3 is the fourth byte.
    ASSERT_EQ(shown.length(), strLatin1.size());
    EXPECT_EQ(static_cast<int>(shown[3].GetValue()), 0xE9);
    // Valid UTF-8 survives the round trip through wxString unchanged.
    EXPECT_EQ(FromWx(ToWx("COM1 \xE2\x82\xAC")), "COM1 \xE2\x82\xAC");
}

TEST(DialogUnits, ScaleFromTheFont) {
    // 52 letters 260 px wide: 5 px average, rounded up from 10/2.
    const DialogBaseUnits units = BaseUnitsFromExtent(260, 13);
    EXPECT_EQ(units.cx, 5);
    EXPECT_EQ(units.cy, 13);
    // MulDivRound multiplies, then divides and rounds to nearest with halves away from zero: 266 ×
    // 5 / 4 is 332.5, giving 333.
    EXPECT_EQ(MulDivRound(266, units.cx, 4), 333);  // 332.5 rounds up
    EXPECT_EQ(MulDivRound(146, units.cy, 8), 237);  // 237.25
    // -3 × 5 / 4 is -3.75, giving -4.
    EXPECT_EQ(MulDivRound(-3, 5, 4), -4);
}

TEST(DataExchange, RangeMessageFillsBothPlaces) {
    // Both numbers fill their placeholders in the order given.
    EXPECT_EQ(FormatMessage2(kTextEnterIntegerRange, 0, 60), "Please enter an integer between 0 and 60.");
}

}  // namespace
}  // namespace vantrell
