// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbering over fake /sys/class/tty and /dev trees in a temp dir.
#include "ComPortMap.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrell {
namespace {

namespace fs = std::filesystem;

// A tty as the kernel would show it.
struct FakeTty {
    const char* name;
    const char* type;  // contents of its type file; nullptr: none; "<dir>": unreadable
    bool node;         // a device node exists under the dev root
};

// Each instance makes its own temp directory holding "sys" and "dev" subtrees, and deletes it when
// destroyed, so every test case starts from an empty tree.
class FakeTree {
public:
    FakeTree() {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
        // array and not a string literal.
        char pattern[] = "/tmp/vantrell-commap-XXXXXX";
        // On failure the test is marked failed and m_root is left empty.
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_root = made != nullptr ? made : "";
        fs::create_directories(Sys());
        fs::create_directories(Dev());
    }
    ~FakeTree() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_root, ec);
    }
    // Copies are forbidden because each copy's destructor would delete the same directory.
    FakeTree(const FakeTree&) = delete;
    FakeTree& operator=(const FakeTree&) = delete;

    // Creates sys/<name>, then its type file: none for nullptr, a directory for "<dir>" so that
    // reading it as a file fails, otherwise the text plus a newline. The device node is written as
    // a one-byte regular file under dev.
    void Add(const FakeTty& tty) {
        const fs::path dir = Sys() / tty.name;
        fs::create_directories(dir);
        if (tty.type != nullptr && std::string(tty.type) == "<dir>") {
            fs::create_directories(dir / "type");
        } else if (tty.type != nullptr) {
            std::ofstream(dir / "type") << tty.type << '\n';
        }
        if (tty.node) std::ofstream(Dev() / tty.name).put('\0');
    }

    // A link as udev makes them: <dev>/serial/by-id/<name> -> ../../<target>.
    void Link(const std::string& dir, const std::string& name, const std::string& target) {
        // The target is relative to dev/serial/<dir>, so "../../ttyUSB1" resolves to dev/ttyUSB1.
        // create_symlink does not need the target to exist, which lets a link point at a device
        // that is gone.
        fs::create_directories(Dev() / "serial" / dir);
        fs::create_symlink(fs::path("../..") / target, Dev() / "serial" / dir / name);
    }

    fs::path Sys() const { return m_root / "sys"; }
    fs::path Dev() const { return m_root / "dev"; }
    // Passes the fake sys root and dev root as strings, in that order.
    ComPortMap Map() const { return ComPortMap(Sys().string(), Dev().string()); }

private:
    fs::path m_root;
};

// "ttyS0 COM1", or "ttyS1 -: no device node", for readable comparisons.
std::vector<std::string> Describe(const std::vector<SerialPortEntry>& entries, const fs::path& dev) {
    std::vector<std::string> lines;
    for (const SerialPortEntry& entry : entries) {
        EXPECT_EQ(entry.devicePath, (dev / entry.name).string());
        lines.push_back(entry.comNumber != 0 ? entry.name + " COM" + std::to_string(entry.comNumber)
                                             : entry.name + " -: " + entry.reason);
    }
    return lines;
}

// The ttys are added in the order listed, and expected holds Scan's output lines in order.
struct ScanCase {
    const char* title;
    std::vector<FakeTty> ttys;
    std::vector<std::string> expected;
};

TEST(ComPortMapTest, ScanNumbersPortsInComOrder) {
    const std::string kPlaceholder = " -: no UART behind it (type unknown)";
    // In the first case ttyS1 and ttyS2 have type "0", so they are listed but skipped when
    // counting, which makes ttyS3 COM2. Later cases show the order: ttyS, then ttyAMA, then
    // ttyUSB, then ttyACM, each sorted by its numeric suffix. Names without a digit suffix, or
    // with another prefix such as ttySAC, are left out entirely. Ports without a node are still
    // listed, in the same order.
    const ScanCase cases[] = {
        {"8250 placeholders are listed but not counted",
         {{"ttyS0", "4", true}, {"ttyS1", "0", true}, {"ttyS2", "0", true}, {"ttyS3", "4", true}},
         {"ttyS0 COM1", "ttyS1" + kPlaceholder, "ttyS2" + kPlaceholder, "ttyS3 COM2"}},
        {"numbers sort numerically, not as text",
         {{"ttyS10", "4", true}, {"ttyS2", "4", true}, {"ttyS1", "4", true}},
         {"ttyS1 COM1", "ttyS2 COM2", "ttyS10 COM3"}},
        {"on-board UARTs before USB adapters, ttyS before ttyAMA",
         {{"ttyUSB0", nullptr, true}, {"ttyAMA0", "32", true}, {"ttyS0", "4", true}},
         {"ttyS0 COM1", "ttyAMA0 COM2", "ttyUSB0 COM3"}},
        {"ACM after USB",
         {{"ttyACM0", nullptr, true}, {"ttyUSB1", nullptr, true}, {"ttyUSB0", nullptr, true}},
         {"ttyUSB0 COM1", "ttyUSB1 COM2", "ttyACM0 COM3"}},
        {"no serial ports at all, only look-alikes",
         {{"tty0", nullptr, true}, {"console", nullptr, true}, {"ttyprintk", nullptr, true},
          {"ttySAC0", "4", true}, {"ttyS", "4", true}, {"ttyUSB", nullptr, true}},
         {}},
        {"a port without a device node does not count",
         {{"ttyUSB0", nullptr, false}, {"ttyUSB1", nullptr, true}, {"ttyS0", "4", false}},
         {"ttyS0 -: no device node", "ttyUSB0 -: no device node", "ttyUSB1 COM1"}},
        {"a UART whose type cannot be read counts when its node exists",
         {{"ttyS0", nullptr, true}, {"ttyS1", "<dir>", true}, {"ttyS2", "junk", true}},
         {"ttyS0 COM1", "ttyS1 COM2", "ttyS2 COM3"}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh tree for each case keeps one case's ttys out of the next.
        FakeTree tree;
        for (const FakeTty& tty : c.ttys) tree.Add(tty);
        EXPECT_EQ(Describe(tree.Map().Scan(), tree.Dev()), c.expected);
    }
}

// The kernel's console: ttyS0 when the command line says console=ttyS0,
// as on most servers, virtual machines and a Raspberry Pi.
TEST(ComPortMapTest, TheKernelsConsoleDoesNotCount) {
    // A port is treated as the console either when its sys console attribute is Y or when its name
    // is a whole word in sys/console/active. It stays listed but is not counted, so ttyS1 becomes
    // COM1.
    const std::string kConsole = " -: the kernel's console";
    struct Case {
        const char* title;
        std::vector<std::pair<const char*, const char*>> attributes;  // tty, its console attribute
        const char* active;  // console/active; nullptr: no such file
        std::vector<std::string> expected;
    } const cases[] = {
        {"the console attribute says Y", {{"ttyS0", "Y"}, {"ttyS1", "N"}}, nullptr,
         {"ttyS0" + kConsole, "ttyS1 COM1", "ttyUSB0 COM2"}},
        {"the active consoles name it", {}, "tty0 ttyS0", {"ttyS0" + kConsole, "ttyS1 COM1", "ttyUSB0 COM2"}},
        {"a USB adapter can be the console too", {}, "ttyUSB0", {"ttyS0 COM1", "ttyS1 COM2", "ttyUSB0" + kConsole}},
        {"only the exact name", {}, "ttyS10 ttyS", {"ttyS0 COM1", "ttyS1 COM2", "ttyUSB0 COM3"}},
        {"no console on a serial port", {{"ttyS0", "N"}}, "tty0", {"ttyS0 COM1", "ttyS1 COM2", "ttyUSB0 COM3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeTree tree;
        // Every case uses the same two on-board UARTs and one USB adapter.
        for (const FakeTty& tty : {FakeTty{"ttyS0", "4", true}, FakeTty{"ttyS1", "4", true},
                                   FakeTty{"ttyUSB0", nullptr, true}}) {
            tree.Add(tty);
        }
        for (const auto& [tty, value] : c.attributes) std::ofstream(tree.Sys() / tty / "console") << value << '\n';
        if (c.active != nullptr) {
            // The console directory is created only when the case has an active list; otherwise
            // the file is absent.
            fs::create_directories(tree.Sys() / "console");
            std::ofstream(tree.Sys() / "console" / "active") << c.active << '\n';
        }
        EXPECT_EQ(Describe(tree.Map().Scan(), tree.Dev()), c.expected);
    }
}

TEST(ComPortMapTest, MissingSysRootGivesNoPorts) {
    // When neither root exists, Scan returns an empty list and Resolve returns nullopt.
    ComPortMap map("/nonexistent/vantrell/sys/class/tty", "/nonexistent/vantrell/dev");
    EXPECT_TRUE(map.Scan().empty());
    EXPECT_EQ(map.Resolve("COM1"), std::nullopt);
}

TEST(ComPortMapTest, ResolveTakesOnlyComNamesOfPortsThatCount) {
    FakeTree tree;
    // ttyS1 has type "0", so it is not counted and COM2 goes to ttyUSB0.
    for (const FakeTty& tty : {FakeTty{"ttyS0", "4", true}, FakeTty{"ttyS1", "0", true},
                               FakeTty{"ttyUSB0", nullptr, true}, FakeTty{"ttyACM0", nullptr, true}}) {
        tree.Add(tty);
    }
    const ComPortMap map = tree.Map();
    const struct {
        const char* name;
        const char* device;  // nullptr: nullopt
    } cases[] = {
        {"COM1", "ttyS0"},  {"com2", "ttyUSB0"}, {"Com3", "ttyACM0"}, {"COM4", nullptr},
        {"COM0", nullptr},  {"COMx", nullptr},   {"LPT1", nullptr},   {"COM", nullptr},
        {"", nullptr},      {"COM-1", nullptr},  {"COM+1", nullptr},  {"COM 1", nullptr},
        {"COM1 ", nullptr}, {"COM01", nullptr},  {"COM99999999999", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> expected;
        // A successful Resolve returns the full device path dev/<device>.
        if (c.device != nullptr) expected = (tree.Dev() / c.device).string();
        EXPECT_EQ(map.Resolve(c.name), expected);
    }
}

// A USB adapter comes back under another number when the old node is
// still held; udev's links under /dev/serial keep naming the same one.
TEST(ComPortMapTest, StableNamesAreShownBesideTheirDevice) {
    FakeTree tree;
    for (const FakeTty& tty : {FakeTty{"ttyS0", "4", true}, FakeTty{"ttyUSB0", nullptr, true},
                               FakeTty{"ttyUSB1", nullptr, true}}) {
        tree.Add(tty);
    }
    const std::string kFtdi = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string kPath = "platform-3f980000.usb-usb-0:1.3:1.0-port0";
    tree.Link("by-path", kPath, "ttyUSB1");
    tree.Link("by-id", kFtdi, "ttyUSB1");
    tree.Link("by-id", "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB0");
    // This link dangles, so no entry gets it, and asking about ttyUSB7 gives nullopt.
    tree.Link("by-id", "usb-gone-if00-port0", "ttyUSB7");  // its device went away
    const fs::path byId = tree.Dev() / "serial" / "by-id";

    const std::vector<SerialPortEntry> entries = tree.Map().Scan();
    // ASSERT stops the test here, so the indexing below never reads past the end of entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].stableNames.empty());
    EXPECT_EQ(entries[1].stableNames,
              std::vector<std::string>{(byId / "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0").string()});
    // A port's by-id link is listed before its by-path link.
    EXPECT_EQ(entries[2].stableNames,
              (std::vector<std::string>{(byId / kFtdi).string(), (tree.Dev() / "serial/by-path" / kPath).string()}));

    const ComPortMap map = tree.Map();
    const struct {
        std::string given;
        std::optional<std::string> stable;
    } cases[] = {
        {(tree.Dev() / "ttyUSB1").string(), (byId / kFtdi).string()},
        {(tree.Dev() / "serial/by-path" / kPath).string(), (byId / kFtdi).string()},
        {(byId / kFtdi).string(), std::nullopt},  // the stable name already
        {(tree.Dev() / "ttyS0").string(), std::nullopt},
        {(tree.Dev() / "ttyUSB7").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(map.StableNameOf(c.given), c.stable);
    }
}

}  // namespace
}  // namespace vantrell
