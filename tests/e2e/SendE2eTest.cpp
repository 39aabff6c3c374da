// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-send, unmodified, on the virtual bus: what a SeaTalk listener on
// the machine's first serial port receives for a script, and what the
// program tells its caller when the port is taken, missing or pulled out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BusTest.h"
#include "Pipe.h"

namespace vantrell::e2e {
namespace {

using ::testing::HasSubstr;

class SendTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::string(VANTRELL_SEND).empty()) GTEST_SKIP() << "vantrell-send is not built in this tree";
    }

    // vantrell-send ARGS... SCRIPT on bus, with the script holding text.
    static BusResult Send(CVirtualBus& bus, const std::string& text, std::vector<std::string> args = {},
                          std::vector<std::string> env = {}) {
        BusRun run = Command({VANTRELL_SEND}, std::move(env));
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.argv.push_back(WriteScript(bus.ScratchDir(), "script.txt", text));
        return bus.Run(run);
    }

    static std::size_t Occurrences(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
};

struct ScriptCase {
    const char* name;
    const char* script;
    const char* expectBus;   // the datagrams a listener decodes
    const char* expectEcho;  // the pass's echo on stdout: the tokens run together
    // The pass's own edge cases are not one datagram each; they go out
    // unchecked, as the dialog sends them.
    bool bUnchecked = false;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

const ScriptCase kScriptCases[] = {
    {"three bytes", "86 21 01", "*86 21 01", "862101", true},
    {"CR LF at the end", "86 21 01\r\n", "*86 21 01", "862101", true},
    {"two lines are one datagram", "86 21 01\r\n84 06 00", "*86 21 01 84 06 00", "862101840600", true},
    {"a tab separates", "86\t21", "*86 21", "8621", true},
    {"highest value without the ninth bit", "7F", "*7F", "7F", true},
    {"0x prefix", "0x86", "*86", "0x86", true},
    {"a long number keeps its low byte", "1234", "*34", "1234", true},
    {"minus one is all ones", "-1", "*FF", "-1", true},
    {"an empty script sends nothing", "", "", "", true},
    {"depth below transducer", "00 02 00 64 00", "*00 02 00 64 00", "0002006400"},
    {"speed through water", "20 01 32 00", "*20 01 32 00", "20013200"},
    {"heading", "9C 01 2D 00", "*9C 01 2D 00", "9C012D00"},
    {"autopilot status", "84 06 2D 5A 02 00 FE 00 08", "*84 06 2D 5A 02 00 FE 00 08", "84062D5A0200FE0008"},
    {"keystroke with its complement", "86 21 01 FE", "*86 21 01 FE", "862101FE"},
};

class SendScriptTest : public SendTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SendScriptTest, ReachesTheBus) {
    const ScriptCase& c = GetParam();
    CVirtualBus bus;
    std::vector<std::string> args = {"--interval", "0"};
    if (c.bUnchecked) args.push_back("--no-check");
    const BusResult result = Send(bus, c.script, args);
    const BusTrace trace = ExpectOnBus(result, c.expectBus);
    EXPECT_EQ(result.out, std::string(c.expectEcho) + "\n");
    // The port is set up once and let go at the end, nothing left queued.
    EXPECT_EQ(trace.Count("open"), 1u);
    EXPECT_EQ(trace.Count("close"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SendScriptTest, ::testing::ValuesIn(kScriptCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

TEST_F(SendTest, RepeatSendsOneDatagramPerPassAndEchoesEach) {
    CVirtualBus bus;
    const BusResult result = Send(bus, "86 21 01 FE", {"--repeat", "3", "--interval", "0"});
    ExpectOnBus(result, "*86 21 01 FE | *86 21 01 FE | *86 21 01 FE");
    EXPECT_EQ(Occurrences(result.out, "862101FE"), 3u) << result.out;
}

// An adapter pulled out: the pass on the wire ends where it was cut, no
// further pass starts, and the exit is 5 with the reason, never a hang.
TEST_F(SendTest, DeviceThatVanishesEndsThePassWithFive) {
    const struct {
        const char* what;
        const char* failAfter;
        std::vector<std::string> args;
        const char* wire;
        const char* said;
    } cases[] = {
        {"in the middle of a pass", "VBUS_FAIL_AFTER=2", {}, "*84 06", "2 bytes sent"},
        {"between two passes", "VBUS_FAIL_AFTER=9", {"--repeat", "3", "--interval", "0.1"},
         "*84 06 2D 5A 02 00 FE 00 08", "byte 1 could not be sent on COM1 (/dev/ttyS0): Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVirtualBus bus;
        const BusResult result = Send(bus, "84 06 2D 5A 02 00 FE 00 08", c.args, {c.failAfter});
        ExpectOnBus(result, c.wire, 5);
        EXPECT_THAT(result.err, HasSubstr(c.said)) << Describe(result);
        EXPECT_THAT(result.err, HasSubstr("the device went away")) << Describe(result);
    }
}

TEST_F(SendTest, PortHeldByAnotherProgramIsBusy) {
    CVirtualBus bus;
    const int holder = ::open(bus.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const BusResult result = Send(bus, "86 21 01 FE");
    ::close(holder);
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("busy"));
    const BusTrace trace = Trace(result);
    EXPECT_EQ(trace.Text(), "");
    // A port it could not have is not left marked exclusive either.
    EXPECT_EQ(trace.Count("excl"), 0u);
}

struct LayoutCase {
    const char* name;
    BusLayout layout;
    const char* port;
    int expectExit;
    const char* expectBus;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayoutCases[] = {
    {"COM1 is the on-board UART", {}, "COM1", 0, "*86 21 01 FE"},
    {"a placeholder UART does not count", {"ttyS1", "4", {"ttyS0"}, "", "tty0"}, "COM1", 0, "*86 21 01 FE"},
    {"with no UART, COM1 is the USB adapter", {"ttyUSB0", "", {}, "", "tty0"}, "COM1", 0, "*86 21 01 FE"},
    {"a device path is taken as it is", {}, "/dev/ttyS0", 0, "*86 21 01 FE"},
    {"there is no second port", {}, "COM2", 4, ""},
    {"a placeholder is no second port", {"ttyS1", "4", {"ttyS0"}, "", "tty0"}, "COM2", 4, ""},
    {"the kernel's console is no COM1", {"ttyS0", "4", {}, "Y", "tty0 ttyS0"}, "COM1", 4, ""},
    {"a console the active list names is no COM1", {"ttyS0", "4", {}, "", "ttyS0"}, "COM1", 4, ""},
    {"a serial port that is no console counts", {"ttyS0", "4", {}, "N", "tty0"}, "COM1", 0, "*86 21 01 FE"},
    {"the console by its path is refused", {"ttyS0", "4", {}, "Y", "ttyS0"}, "/dev/ttyS0", 4, ""},
};

class SendLayoutTest : public SendTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SendLayoutTest, FindsThePort) {
    const LayoutCase& c = GetParam();
    CVirtualBus bus(c.layout);
    ExpectOnBus(Send(bus, "86 21 01 FE", {"--port", c.port}), c.expectBus, c.expectExit);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SendLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

TEST_F(SendTest, NothingReachesTheBusForBadUsage) {
    CVirtualBus bus;
    const BusResult result = Send(bus, "86 21 01 FE", {"--repeat", "x"});
    EXPECT_EQ(result.exitCode, 2) << Describe(result);
    EXPECT_EQ(Trace(result).Count("open"), 0u);
}

TEST_F(SendTest, UnreadableScriptSendsNothing) {
    CVirtualBus bus;
    const BusResult result = bus.Run(Command({VANTRELL_SEND, bus.ScratchDir() + "/missing.txt"}));
    EXPECT_EQ(result.exitCode, 3) << Describe(result);
    EXPECT_EQ(Trace(result).Text(), "");
}

// Ctrl-C stops the send after the byte on the wire: exit 130, the port
// closed, and no byte cut short by a settings change.
TEST_F(SendTest, InterruptStopsCleanly) {
    CVirtualBus bus;
    BusRun run = Command({VANTRELL_SEND, "--repeat", "1000", "--interval", "0",
                          WriteScript(bus.ScratchDir(), "script.txt", "86 21 01 FE")});
    bus.Start(run);
    // Bounded: a handful of bytes take well under a second.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bus.Running() && std::chrono::steady_clock::now() < giveUp &&
           ReadBusLog(bus.LogSoFar()).bytes.size() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bus.Signal(SIGINT);
    const BusResult result = bus.Wait();
    EXPECT_EQ(result.exitCode, 130) << Describe(result);
    const BusTrace trace = Trace(result);
    EXPECT_GE(trace.bytes.size(), 3u);
    EXPECT_LT(trace.bytes.size(), 4000u);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    EXPECT_EQ(trace.Count("close"), 1u);
}

// The last event of a kind in the trace, for what the port was left with.
const BusEvent* LastOf(const BusTrace& trace, const std::string& kind) {
    const BusEvent* last = nullptr;
    for (const BusEvent& event : trace.events) {
        if (event.kind == kind) last = &event;
    }
    return last;
}

// The port ends as it began: the settings and the modem lines it had, and
// no lock file left behind.
TEST_F(SendTest, ThePortIsPutBackAsItWasFound) {
    CVirtualBus bus;
    const termios before = bus.DeviceSettings();
    const BusTrace trace = ExpectOnBus(Send(bus, "86 21 01 FE"), "*86 21 01 FE");

    const BusEvent* set = LastOf(trace, "set");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Text("parity"), "none");
    EXPECT_EQ(set->Number("baud"), 9600);
    EXPECT_EQ(set->Number("lflag"), before.c_lflag) << "the terminal was left raw";
    EXPECT_EQ(set->Number("iflag"), before.c_iflag);
    EXPECT_EQ(set->Number("oflag"), before.c_oflag);
    EXPECT_EQ(set->Number("cflag"), before.c_cflag);
    const BusEvent* modem = LastOf(trace, "modem");
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(modem->Number("lines"), TIOCM_DTR | TIOCM_RTS) << "DTR and RTS were left low";

    const termios after = bus.DeviceSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_TRUE(std::filesystem::is_empty(bus.LockDir()));
}

// A terminal named by mistake: the pty drops parity, so nothing is sent,
// and the terminal is not left raw at 4800 baud with echo off.
TEST_F(SendTest, APseudoTerminalIsRefusedAndLeftAsItWas) {
    CVirtualBus bus;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    termios before{};
    ASSERT_EQ(::tcgetattr(master, &before), 0);

    const BusResult result = Send(bus, "86 21 01 FE", {"--port", slave});
    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    ::close(master);
    EXPECT_EQ(result.exitCode, 4) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("cannot send parity"));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST_F(SendTest, TheConsoleIsListedAsSuchAndSentOnOnlyWithForce) {
    CVirtualBus bus(BusLayout{"ttyS0", "4", {}, "Y", "tty0 ttyS0"});
    const BusResult list = bus.Run(Command({VANTRELL_SEND, "--list-ports"}));
    EXPECT_EQ(list.exitCode, 0) << Describe(list);
    EXPECT_THAT(list.out, HasSubstr("COM1  (none on this machine)"));
    EXPECT_THAT(list.out, HasSubstr("/dev/ttyS0  does not count: the kernel's console"));

    const BusResult refused = Send(bus, "86 21 01 FE", {"--port", "/dev/ttyS0"});
    EXPECT_EQ(refused.exitCode, 4) << Describe(refused);
    EXPECT_EQ(refused.err,
              "vantrell-send: will not send on /dev/ttyS0: ttyS0 is the kernel's console, whose messages and logins "
              "share that line (--force sends there all the same)\n");
    EXPECT_EQ(Trace(refused).Count("open"), 0u);

    ExpectOnBus(Send(bus, "86 21 01 FE", {"--port", "/dev/ttyS0", "--force"}), "*86 21 01 FE");
}

// A USB adapter as udev names it: --list-ports shows the stable names,
// --port takes one, and the status line names the node behind it.
TEST_F(SendTest, AStableNameOpensItsDeviceAndTheStatusShowsBoth) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string byPath = "/dev/serial/by-path/platform-3f980000.usb-usb-0:1.3:1.0-port0";
    BusLayout layout;
    layout.links = {byId.substr(5), byPath.substr(5)};
    CVirtualBus bus(layout);

    const BusResult list = bus.Run(Command({VANTRELL_SEND, "--list-ports"}));
    EXPECT_THAT(list.out, HasSubstr("  /dev/ttyS0  COM1\n    also " + byId + "\n    also " + byPath + "\n"))
        << Describe(list);

    const BusResult byName = Send(bus, "86 21 01 FE", {"--port", byId});
    ExpectOnBus(byName, "*86 21 01 FE");
    EXPECT_THAT(byName.err, HasSubstr(byId + " (/dev/ttyS0): open")) << Describe(byName);

    const BusResult byCom = Send(bus, "86 21 01 FE");
    ExpectOnBus(byCom, "*86 21 01 FE");
    EXPECT_THAT(byCom.err, HasSubstr("COM1 (/dev/ttyS0, " + byId + "): open")) << Describe(byCom);
}

TEST_F(SendTest, APathThatIsNoSerialDeviceIsRefused) {
    CVirtualBus bus;
    const std::string file = WriteScript(bus.ScratchDir(), "not-a-port", "");
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {"/dev/null", "/dev/null is not a serial device (the kernel lists device 1:3 as no tty)"},
        {"/dev/zero", "/dev/zero is not a serial device (the kernel lists device 1:5 as no tty)"},
        {file, " is not a serial device (a regular file)"},
        {"/dev/pts", "/dev/pts is not a serial device (a directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const BusResult result = Send(bus, "86 21 01 FE", {"--port", c.path});
        EXPECT_EQ(result.exitCode, 4) << Describe(result);
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
}

TEST_F(SendTest, AStaleLockFileIsRemovedAndALiveOneMakesThePortBusy) {
    CVirtualBus bus;
    const std::string lock = bus.LockDir() + "/LCK..ttyS0";
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    std::ofstream(lock) << "      " << gone << "\n";
    ExpectOnBus(Send(bus, "86 21 01 FE"), "*86 21 01 FE");
    EXPECT_FALSE(std::filesystem::exists(lock));

    std::ofstream(lock) << "      " << ::getpid() << "\n";
    const BusResult busy = Send(bus, "86 21 01 FE");
    EXPECT_EQ(busy.exitCode, 4) << Describe(busy);
    EXPECT_EQ(busy.err, "vantrell-send: COM1 (/dev/ttyS0) is busy: held by process " + std::to_string(::getpid()) +
                            " (e2e_send_test), whose lock file is /run/lock/LCK..ttyS0\n");
    EXPECT_EQ(Trace(busy).Count("open"), 0u) << "a port held by lock file was opened";
}


// Peak memory of a run of vantrell-send, whatever its input. The bound
// counts what the forked test process had resident too. A sanitizer build
// keeps shadow memory and is not held to it.
constexpr long kMemoryBoundKb = 32 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

constexpr const char* kAutopilotStatus = "84 06 2D 5A 02 00 FE 00 08";
// The longest datagram there is: 3 + 15 bytes.
constexpr const char* kLongest = "90 0F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";

// A script given as a path (made by prepare in the bus's scratch
// directory), or on standard input.
struct Prepared {
    Prepared(std::string strScript, int fd = -1) : script(std::move(strScript)), stdinFd(fd) {}
    std::string script;  // the SCRIPT argument
    int stdinFd;         // what the program reads as standard input
    std::string skip;    // why this row cannot run here
};

struct BadInputCase {
    const char* name;
    std::function<Prepared(CVirtualBus&, Pipe&)> prepare;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on stderr
    std::string bus;      // the datagrams on the wire
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

Prepared AFile(CVirtualBus& bus, const std::string& text) {
    const std::string path = bus.ScratchDir() + "/script.ray";
    std::ofstream(path, std::ios::binary) << text;
    return Prepared(path);
}

const BadInputCase kBadInputs[] = {
    {"a FIFO without a writer",
     [](CVirtualBus& bus, Pipe&) {
         const std::string path = bus.ScratchDir() + "/pipe.ray";
         ::mkfifo(path.c_str(), 0600);
         return Prepared{path};
     },
     {}, 3, "pipe.ray is a named pipe (FIFO), not a regular file.", ""},
    {"a character device", [](CVirtualBus&, Pipe&) { return Prepared{"/dev/zero"}; }, {}, 3,
     "vantrell-send: /dev/zero is a character device, not a regular file.", ""},
    {"an endless standard input",
     [](CVirtualBus&, Pipe&) { return Prepared{"-", ::open("/dev/zero", O_RDONLY | O_CLOEXEC)}; }, {}, 3,
     "vantrell-send: standard input is too large for a script (more than 1 MiB).", ""},
    {"a socket",
     [](CVirtualBus& bus, Pipe&) {
         const std::string path = bus.ScratchDir() + "/socket.ray";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(fd);  // the socket file stays
         return Prepared{path};
     },
     {}, 3, "socket.ray is a socket, not a regular file.", ""},
    {"a sparse file of 200 MB",
     [](CVirtualBus& bus, Pipe&) {
         Prepared prepared = AFile(bus, "");
         if (::truncate(prepared.script.c_str(), 200L * 1024 * 1024) != 0) prepared.skip = "truncate failed";
         return prepared;
     },
     {}, 3, "script.ray is too large for a script (more than 1 MiB).", ""},
    // procfs files say they are empty and then read on: a file that grows
    // past the bound while it is read.
    {"a file that reads on past its size",
     [](CVirtualBus&, Pipe&) {
         Prepared prepared{"/proc/kallsyms"};
         std::ifstream in(prepared.script, std::ios::binary);
         char block[65536];
         std::size_t total = 0;
         while (in.read(block, sizeof block) || in.gcount() > 0) total += static_cast<std::size_t>(in.gcount());
         if (total <= 1024 * 1024) prepared.skip = "/proc/kallsyms holds no more than 1 MiB here";
         return prepared;
     },
     {}, 3, "vantrell-send: /proc/kallsyms is too large for a script (more than 1 MiB).", ""},
    {"a byte order mark", [](CVirtualBus& bus, Pipe&) { return AFile(bus, "\xEF\xBB\xBF" "86 21 01 FE"); }, {}, 0,
     "", "*86 21 01 FE"},
    {"a typo", [](CVirtualBus& bus, Pipe&) { return AFile(bus, "86 2l 01 FE"); }, {}, 3,
     "script.ray: token 2 '2l' (line 1, column 4) is not a byte written as 86, 0x86 or 86h", ""},
    {"a byte too few", [](CVirtualBus& bus, Pipe&) { return AFile(bus, "86 21 01"); }, {}, 3,
     "script.ray: the script holds 3 bytes, but its attribute byte 21 makes a datagram of 4 (3 + 1)", ""},
    {"a typo sent unchecked", [](CVirtualBus& bus, Pipe&) { return AFile(bus, "86 2l 01 FE"); }, {"--no-check"}, 0,
     "", "*86 02 01 FE"},
    {"a misspelt script on a port that is not there",
     [](CVirtualBus& bus, Pipe&) { return Prepared{bus.ScratchDir() + "/keystrok.ray"}; }, {"--port", "COM2"}, 3,
     "keystrok.ray was not found.", ""},
    {"standard input, read once for every pass",
     [](CVirtualBus&, Pipe& input) {
         input.Write("86 21 01 FE");
         input.CloseWriter();
         return Prepared{"-", input.Reader()};
     },
     {"--repeat", "2", "--interval", "0"}, 0, "", "*86 21 01 FE | *86 21 01 FE"},
    {"a dry run", [](CVirtualBus& bus, Pipe&) { return AFile(bus, "86 21 01 FE"); }, {"--dry-run"}, 0,
     "vantrell-send: dry run: no port was opened and nothing was sent", ""},
};

class SendBadInputTest : public SendTest, public ::testing::WithParamInterface<BadInputCase> {};

// Nothing it is given can crash vantrell-send, hold it, grow its memory,
// or put a wrong datagram on the bus: each input gets its exit code and its
// message, and the wire carries nothing or exactly the datagram meant.
TEST_P(SendBadInputTest, GetsItsMessageAndNothingWrongOnTheBus) {
    const BadInputCase& c = GetParam();
    CVirtualBus bus;
    Pipe input;
    const Prepared prepared = c.prepare(bus, input);
    if (!prepared.skip.empty()) GTEST_SKIP() << prepared.skip;
    BusRun run = Command({VANTRELL_SEND});
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    run.argv.push_back(prepared.script);
    run.stdinFd = prepared.stdinFd;

    const BusResult result = bus.Run(run);
    if (prepared.stdinFd >= 0 && prepared.stdinFd != input.Reader()) ::close(prepared.stdinFd);
    const BusTrace trace = ExpectOnBus(result, c.bus, c.exitCode);
    EXPECT_THAT(result.err, HasSubstr(c.message)) << Describe(result);
    // What is wrong with a script is found before any port is opened.
    if (c.exitCode != 0 || c.args == std::vector<std::string>{"--dry-run"}) {
        EXPECT_EQ(trace.Count("open"), 0u);
    }
    RecordProperty("max_rss_kb", std::to_string(result.maxRssKb));
    if (kMemoryMeasured) {
        EXPECT_LT(result.maxRssKb, kMemoryBoundKb) << "peak memory in kB";
    }
}

INSTANTIATE_TEST_SUITE_P(BadInputs, SendBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInputCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// Waits, within a bound, for ready to hold.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The program has its stop handlers in place: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT are caught.
bool CatchesStopSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        unsigned long long wanted = 0;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) wanted |= 1ull << (sig - 1);
        return (mask & wanted) == wanted;
    }
    return false;
}


// sig is no longer pending for the program: its handler has run. Signals
// of one kind do not queue, so a second Ctrl-C sent before the first was
// taken would be lost, as it never is at a person's pace.
bool Delivered(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if ((std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))) != 0) return false;
    }
    return true;
}

std::size_t BytesOnTheLog(const CVirtualBus& bus) { return ReadBusLog(bus.LogSoFar()).bytes.size(); }

// Reads from fd until a line feed has come; false when none comes.
bool ReadLine(int fd) {
    return WaitFor([fd] {
        pollfd ready{fd, POLLIN, 0};
        char ch = 0;
        return ::poll(&ready, 1, 0) > 0 && ::read(fd, &ch, 1) == 1 && ch == '\n';
    });
}

std::string Repeated(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += (i == 0 ? "" : " ") + text;
    return all;
}

struct SignalCase {
    const char* name;
    std::string script;  // "-": standard input, a pipe whose writer never writes
    std::vector<std::string> args;
    enum class Stdout { Collected, ReadByTheTest, AFullPipe } stdoutMode;
    // When the program is in the phase the row is about.
    enum class Phase { Started, TwoBytesOut, EchoWritten, FourBytesOut } phase;
    // Sent in turn, each once the one before was taken; after a SIGTSTP the
    // test waits for the program to stand stopped and looks at the wire.
    std::vector<int> signals;
    int exitCode;
    std::string message;
    // The wire afterwards.
    std::function<void(const BusTrace&)> checkBus;
    // The wire while the program stands stopped.
    std::function<void(const BusTrace&)> checkStopped = nullptr;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The datagrams on the wire, each with its length.
std::vector<std::size_t> Lengths(const BusTrace& trace) {
    std::vector<std::size_t> lengths;
    for (const auto& datagram : trace.Datagrams()) lengths.push_back(datagram.size());
    return lengths;
}

const SignalCase kSignalCases[] = {
    {"reading standard input", "-", {}, SignalCase::Stdout::Collected, SignalCase::Phase::Started, {SIGINT}, 130,
     "vantrell-send: interrupted while reading standard input: nothing sent\n",
     [](const BusTrace& trace) {
         EXPECT_EQ(trace.Text(), "");
         EXPECT_EQ(trace.Count("open"), 0u);
     }},
    {"in the pause", "86 21 01 FE", {"--repeat", "3", "--interval", "60"}, SignalCase::Stdout::ReadByTheTest,
     SignalCase::Phase::EchoWritten, {SIGTERM}, 143,
     "vantrell-send: interrupted in the pause after pass 1 of 3: 4 bytes sent in all\n",
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), "*86 21 01 FE"); }},
    {"between bytes: the datagram is finished", kAutopilotStatus, {}, SignalCase::Stdout::Collected,
     SignalCase::Phase::TwoBytesOut, {SIGINT}, 130, "vantrell-send: interrupted",
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), std::string("*") + kAutopilotStatus); }},
    {"by SIGQUIT (Ctrl-\\), the datagram is finished", kAutopilotStatus, {}, SignalCase::Stdout::Collected,
     SignalCase::Phase::TwoBytesOut, {SIGQUIT}, 131, "vantrell-send: interrupted",
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), std::string("*") + kAutopilotStatus); }},
    {"Ctrl-Z mid-pass stops it once the datagram is whole, and it goes on", kAutopilotStatus,
     {"--repeat", "2", "--interval", "0"}, SignalCase::Stdout::Collected, SignalCase::Phase::TwoBytesOut,
     {SIGTSTP, SIGCONT}, 0, "",
     [](const BusTrace& trace) {
         EXPECT_EQ(trace.Text(), std::string("*") + kAutopilotStatus + " | *" + kAutopilotStatus);
     },
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), std::string("*") + kAutopilotStatus); }},
    {"Ctrl-Z in the pause stops it there, and a stop still ends it", "86 21 01 FE",
     {"--repeat", "3", "--interval", "60"}, SignalCase::Stdout::ReadByTheTest, SignalCase::Phase::EchoWritten,
     {SIGTSTP, SIGCONT, SIGTERM}, 143, "vantrell-send: interrupted in the pause after pass 1 of 3: 4 bytes sent in all\n",
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), "*86 21 01 FE"); },
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), "*86 21 01 FE"); }},
    {"a second signal stops after the byte on the wire", kLongest, {}, SignalCase::Stdout::Collected,
     SignalCase::Phase::TwoBytesOut, {SIGINT, SIGINT}, 130, "vantrell-send: interrupted at pass 1 of 1: ",
     [](const BusTrace& trace) {
         ASSERT_EQ(Lengths(trace).size(), 1u);
         EXPECT_LT(Lengths(trace).front(), 18u);
     }},
    {"a pass too long to wait for", Repeated("01", 60), {"--no-check"}, SignalCase::Stdout::Collected,
     SignalCase::Phase::TwoBytesOut, {SIGHUP}, 129, "vantrell-send: interrupted at pass 1 of 1: ",
     [](const BusTrace& trace) {
         ASSERT_EQ(Lengths(trace).size(), 1u);
         EXPECT_LT(Lengths(trace).front(), 60u);
     }},
    {"writing the echo to a pipe nobody reads", "86 21 01 FE", {"--repeat", "2", "--interval", "0"},
     SignalCase::Stdout::AFullPipe, SignalCase::Phase::FourBytesOut, {SIGINT}, 130, "vantrell-send: interrupted",
     [](const BusTrace& trace) { EXPECT_EQ(trace.Text(), "*86 21 01 FE"); }},
};

class SendSignalTest : public SendTest, public ::testing::WithParamInterface<SignalCase> {};

// A stop is honoured in every phase of a run, never cuts a byte or a
// datagram that can be finished, never exits 0, and says how far it got.
TEST_P(SendSignalTest, StopsPromptlyWithoutCuttingADatagram) {
    const SignalCase& c = GetParam();
    CVirtualBus bus;
    Pipe input;   // a writer that never writes
    Pipe output;  // stdout, when the test reads it or leaves it full
    BusRun run = Command({VANTRELL_SEND});
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    run.argv.push_back(c.script == "-" ? "-" : WriteScript(bus.ScratchDir(), "script.ray", c.script));
    if (c.script == "-") run.stdinFd = input.Reader();
    if (c.stdoutMode != SignalCase::Stdout::Collected) run.stdoutFd = output.Writer();
    if (c.stdoutMode == SignalCase::Stdout::AFullPipe) {
        ::fcntl(output.Writer(), F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(output.Writer(), block.data(), block.size()) > 0) {
        }
    }

    bus.Start(run);
    const pid_t pid = bus.Pid();
    bool bReady = WaitFor([&] { return CatchesStopSignals(pid); });
    const auto bytesOut = [&](std::size_t n) { return WaitFor([&] { return BytesOnTheLog(bus) >= n; }); };
    switch (c.phase) {
        case SignalCase::Phase::Started: break;
        case SignalCase::Phase::TwoBytesOut: bReady = bReady && bytesOut(2); break;
        case SignalCase::Phase::FourBytesOut: bReady = bReady && bytesOut(4); break;
        case SignalCase::Phase::EchoWritten: bReady = bReady && ReadLine(output.Reader()); break;
    }
    EXPECT_TRUE(bReady) << "the run never reached its phase";
    const auto signalled = std::chrono::steady_clock::now();
    for (const int sig : c.signals) {
        bus.Signal(sig);
        WaitFor([&] { return !bus.Running() || Delivered(pid, sig); });
        if (sig != SIGTSTP) continue;
        EXPECT_TRUE(WaitFor([&] { return StandsStopped(pid); })) << "Ctrl-Z did not stop it";
        if (c.checkStopped) c.checkStopped(ReadBusLog(bus.LogSoFar()));
    }
    const BusResult result = bus.Wait();
    const auto stopping = std::chrono::steady_clock::now() - signalled;

    EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr(c.message)) << Describe(result);
    const BusTrace trace = Trace(result);
    c.checkBus(trace);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    EXPECT_EQ(trace.Count("close"), trace.Count("open")) << "the port was let go";
    EXPECT_TRUE(std::filesystem::is_empty(bus.LockDir())) << "a lock file was left behind";
    // Not a timing test: only a stop that waited for the pause or the
    // reader to end would take this long.
    EXPECT_LT(stopping, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Signals, SendSignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

struct OutputCase {
    const char* name;
    std::function<int(Pipe&)> stream;  // the descriptor to hand in, or kClosedStream
    bool bStderr;                      // else stdout
    std::string message;
    std::string bus;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase kOutputCases[] = {
    {"stdout on a full disk", [](Pipe&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, false,
     "vantrell-send: cannot write to standard output: No space left on device\n"
     "vantrell-send: stopped after pass 1 of 3: 4 bytes sent in all\n",
     "*86 21 01 FE"},
    {"stdout into a closed pipe",
     [](Pipe& pipe) {
         pipe.CloseReader();
         return ::fcntl(pipe.Writer(), F_DUPFD_CLOEXEC, 0);
     },
     false, "vantrell-send: cannot write to standard output: Broken pipe\n", "*86 21 01 FE"},
    // A closed stdout must not hand its number to the port, which would
    // then get the echo.
    {"stdout closed", [](Pipe&) { return BusRun::kClosedStream; }, false,
     "vantrell-send: cannot write to standard output: Bad file descriptor\n", "*86 21 01 FE"},
    {"stderr on a full disk", [](Pipe&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, true, "", ""},
};

class SendOutputTest : public SendTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SendOutputTest, AWriteErrorEndsTheRunWithSix) {
    const OutputCase& c = GetParam();
    CVirtualBus bus;
    Pipe pipe;
    const int fd = c.stream(pipe);
    ASSERT_NE(fd, -1);
    BusRun run = Command({VANTRELL_SEND, "--repeat", "3", "--interval", "0",
                          WriteScript(bus.ScratchDir(), "script.ray", "86 21 01 FE")});
    (c.bStderr ? run.stderrFd : run.stdoutFd) = fd;

    const BusResult result = bus.Run(run);
    if (fd >= 0) ::close(fd);
    ExpectOnBus(result, c.bus, 6);
    EXPECT_THAT(result.err, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(Outputs, SendOutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace vantrell::e2e
