// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-send and the terminal programs people run on serial ports, tio,
// picocom and minicom as Debian ships them, at one port: each of them
// holding it while vantrell-send tries it, and vantrell-send sending while
// each of them tries it. How they lock, as measured on Debian 12:
//
//   tio 2.5       flock(LOCK_EX | LOCK_NB); no TIOCEXCL, no lock file
//   picocom 3.1   flock(LOCK_EX | LOCK_NB) (built with USE_FLOCK); no
//                 TIOCEXCL, no lock file
//   minicom 2.8   a UUCP lock file in /var/lock, HDB format, named as the
//                 path given (LCK..ttyS0; LCK..pts_3 for /dev/pts/3), made
//                 with O_CREAT | O_EXCL; no flock, no TIOCEXCL
//
// They run in the bus's namespace, where the port is /dev/ttyS0 and
// /run/lock is the bus's own, under `script` for the terminal they need.
// Every wait here is for something the programs do, bounded, never a pause.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusTest.h"
#include "LinuxTty.h"

namespace vantrell::e2e {
namespace {

using ::testing::HasSubstr;

constexpr auto kStartBound = std::chrono::seconds(20);
constexpr uid_t kNobody = 65534;

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Polls until done() holds or the bound has passed; says which.
bool WaitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kStartBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Tool {
    const char* name;     // as PATH and /proc/<pid>/comm know it
    const char* command;  // the port is /dev/ttyS0
    uid_t uid;            // who runs it
    bool byLockFile;      // it holds the port by a UUCP lock file, not flock
    const char* refused;  // what it says when vantrell-send holds the port
};

void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.command << (tool.uid != 0 ? " (not root)" : ""); }

const Tool kTio = {"tio", "tio -n -b 4800 /dev/ttyS0", 0, false, "Device file is locked by another process"};
const Tool kPicocom = {"picocom", "picocom -b 4800 /dev/ttyS0", 0, false,
                       "FATAL: cannot lock /dev/ttyS0: Resource temporarily unavailable"};
const Tool kMinicom = {"minicom", "minicom -D /dev/ttyS0 -b 4800", 0, true, "Device /dev/ttyS0 is locked."};

// Root gets past TIOCEXCL; anyone else is kept out by it, even a program
// told to take no lock.
const Tool kContenders[] = {
    kTio,
    kPicocom,
    kMinicom,
    {"picocom", "picocom --nolock -b 4800 /dev/ttyS0", kNobody, false,
     "FATAL: cannot open /dev/ttyS0: Device or resource busy"},
    {"tio", "tio -n -b 4800 /dev/ttyS0", kNobody, false, "Could not open tty device (Device or resource busy)"},
};

class PortLockTest : public BusTest, public ::testing::WithParamInterface<Tool> {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::string(VANTRELL_SEND).empty()) GTEST_SKIP() << "vantrell-send is not built in this tree";
        for (const char* program : {"script", GetParam().name}) {
            if (OnPath(program)) continue;
            if (std::getenv("CI") != nullptr) FAIL() << program << " is missing: scripts/setup.sh installs it";
            GTEST_SKIP() << program << " is missing: scripts/setup.sh installs it";
        }
    }

    // The tool at the bus's port, with a terminal of its own.
    static std::unique_ptr<CBusCompanion> Spawn(CVirtualBus& bus, const Tool& tool) {
        if (tool.uid != 0 && ::chmod(bus.SlavePath().c_str(), 0666) != 0) ADD_FAILURE() << "chmod the port";
        BusRun run = Command({"script", "-qfec", tool.command, "/dev/null"},
                             {"TERM=xterm", "HOME=" + (tool.uid == 0 ? bus.ScratchDir() : std::string("/"))});
        run.uid = tool.uid;
        return bus.Spawn(run);
    }

    // The process that holds the port by the tool's kind of lock; 0 when
    // none does yet.
    static pid_t Holder(const CVirtualBus& bus, const Tool& tool) {
        if (tool.byLockFile) {
            std::ifstream lock(bus.LockDir() + "/LCK..ttyS0");
            pid_t pid = 0;
            return lock >> pid ? pid : 0;
        }
        struct stat node {};
        if (::stat(bus.SlavePath().c_str(), &node) != 0) return 0;
        return FlockHolder("/proc", node.st_dev, node.st_ino).value_or(0);
    }

    static BusRun SendForever(CVirtualBus& bus) {
        return Command({VANTRELL_SEND, "--repeat", "1000000", "--interval", "0",
                        WriteScript(bus.ScratchDir(), "script.txt", "86 21 01 FE")});
    }
};

void ExpectSameSettings(const termios& after, const termios& before) {
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

using ToolHoldsTest = PortLockTest;

// The holder is named, nothing reaches the bus, and the holder's session
// goes on as it was: its settings untouched, no exclusive claim left.
TEST_P(ToolHoldsTest, VantrellSendFindsThePortBusy) {
    const Tool& tool = GetParam();
    CVirtualBus bus;
    const auto holder = Spawn(bus, tool);
    pid_t holderPid = 0;
    ASSERT_TRUE(WaitFor([&] {
        holderPid = Holder(bus, tool);
        termios line = bus.DeviceSettings();
        return !holder->Running() || (holderPid != 0 && ::cfgetospeed(&line) == B4800);
    })) << "the tool never took the port:\n" << holder->Output();
    ASSERT_TRUE(holder->Running()) << holder->Output();
    const termios held = bus.DeviceSettings();

    const BusResult result = bus.Run(
        Command({VANTRELL_SEND, WriteScript(bus.ScratchDir(), "script.txt", "86 21 01 FE")}));
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("COM1 (/dev/ttyS0) is busy: held by process " + std::to_string(holderPid) +
                                      " (" + tool.name + ")"));
    const BusTrace trace = Trace(result);
    EXPECT_EQ(trace.bytes.size(), 0u);
    EXPECT_EQ(trace.Count("excl"), 0u);
    EXPECT_EQ(trace.Count("set"), 0u);
    // A lock file is looked at before the device is opened at all.
    if (tool.byLockFile) {
        EXPECT_EQ(trace.Count("open"), 0u);
    }

    EXPECT_TRUE(holder->Running()) << holder->Output();
    ExpectSameSettings(bus.DeviceSettings(), held);
    EXPECT_TRUE(std::filesystem::exists(bus.LockDir() + "/LCK..ttyS0") == tool.byLockFile)
        << "vantrell-send left a lock file, or took the holder's";
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolHoldsTest, ::testing::Values(kTio, kPicocom, kMinicom),
                         [](const ::testing::TestParamInfo<Tool>& param) { return std::string(param.param.name); });

using VantrellSendHoldsTest = PortLockTest;

// While vantrell-send sends, the tool gives up with its own message, and
// not one byte of it reaches the bus among the datagrams.
TEST_P(VantrellSendHoldsTest, TheToolIsKeptOut) {
    const Tool& tool = GetParam();
    CVirtualBus bus;
    bus.Start(SendForever(bus));
    ASSERT_TRUE(WaitFor([&] { return !bus.Running() || ReadBusLog(bus.LogSoFar()).bytes.size() >= 2; }));
    ASSERT_TRUE(bus.Running()) << Describe(bus.Wait());
    std::ifstream lock(bus.LockDir() + "/LCK..ttyS0");
    std::string ours;
    ASSERT_TRUE(std::getline(lock, ours)) << "vantrell-send holds no lock file";
    EXPECT_EQ(ours.size(), 10u) << "not ten right-aligned digits: '" << ours << "'";

    const auto contender = Spawn(bus, tool);
    const int exitCode = contender->Wait(kStartBound);
    EXPECT_EQ(exitCode, 1) << contender->Output();
    EXPECT_THAT(contender->Output(), HasSubstr(tool.refused));
    EXPECT_TRUE(bus.Running());

    bus.Signal(SIGINT);
    const BusResult result = bus.Wait();
    EXPECT_EQ(result.exitCode, 130) << Describe(result);
    const BusTrace trace = Trace(result);
    EXPECT_GE(trace.bytes.size(), 2u);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    EXPECT_TRUE(std::filesystem::is_empty(bus.LockDir())) << "the lock file outlived the send";
}

INSTANTIATE_TEST_SUITE_P(Tools, VantrellSendHoldsTest, ::testing::ValuesIn(kContenders),
                         [](const ::testing::TestParamInfo<Tool>& param) {
                             return std::string(param.param.name) + (param.param.uid != 0 ? "_not_root" : "");
                         });

}  // namespace
}  // namespace vantrell::e2e
