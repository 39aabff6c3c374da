// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture checked on its own: a plain termios client (VbusProbe),
// CSeaTalkPort on the Linux backend (VbusPortDriver), and the backend's
// receiving side (VbusListener), each run in the namespace against the
// virtual UART. If these fail, the tests of the programs say nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "BusTest.h"

namespace vantrell::e2e {
namespace {

using ::testing::HasSubstr;

struct ProbeCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> env;
    std::vector<std::string> expectOut;   // lines the probe must print
    const char* expectBus;                // datagrams on the wire
    const char* expectProblem;            // "" when the trace must be clean
};

// Where a case looks at what happens while a byte is on the line, the line
// runs at 50 baud: 220 ms a byte leaves no doubt, even on a loaded machine,
// that the next call comes before the byte has gone.
//
// Odd parity gives 0x86 (three ones) a parity bit of 0 and 0x21 (two ones)
// a 1, so ":e" on 0x86 and ":o" on 0x21 both mean "command bit set".
const ProbeCase kProbeCases[] = {
    {"parity survives tcsetattr, queue and line status follow the line",
     {"open", "slow", "send:86:e", "send:21:e", "send:01:o"},
     {},
     {"send: readback parity=even", "send: readback parity=odd", "send: outq after write=1", "send: temt=1",
      "send: outq after temt=0"},
     "*86 21 01",
     ""},
    {"the ninth bit follows the parity, not the byte's position",
     {"open", "raw", "send:21:o", "send:86:o", "send:86:e"},
     {},
     {},
     "*21 86 | *86",
     ""},
    {"a settings change while a byte is on the line is caught",
     {"open", "slow", "rush:86:e", "rush:21:e"},
     {},
     {},
     "*86 21",
     "while byte 0x86 was on the line"},
    {"output processing left on shows as extra bytes on the wire",
     {"open", "cooked", "send:0A:e"},
     {},
     {},
     "0A",
     "the pty received 2 bytes (0x0D 0x0A) for 1 written"},
    {"a byte without parity has no ninth bit",
     {"open", "raw", "plain:55"},
     {},
     {},
     "",
     "byte 0x55 sent with parity none"},
    {"tcdrain waits for the modelled line",
     {"open", "raw", "rush:55:o", "drain"},
     {},
     {"drain: rc=0 outq=0 temt=1"},
     "*55",
     ""},
    {"modem lines are kept",
     {"open", "modem"},
     {},
     {"modem: at open dtr=1 rts=1", "modem: after bic dtr=0 rts=0", "modem: after bis rts dtr=0 rts=1",
      "modem: after set dtr dtr=1 rts=0"},
     "",
     ""},
    {"an unplugged device fails with EIO after k bytes",
     {"open", "raw", "send:86:e", "send:21:e"},
     {"VBUS_FAIL_AFTER=1"},
     {"send: set failed errno=5"},
     "*86",
     ""},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public BusTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, Steps) {
    const ProbeCase& c = GetParam();
    CVirtualBus bus;
    BusRun run;
    run.argv = {VBUS_PROBE, "/dev/ttyS0"};
    run.argv.insert(run.argv.end(), c.steps.begin(), c.steps.end());
    run.env = c.env;
    const BusResult result = bus.Run(run);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    for (const std::string& line : c.expectOut) EXPECT_THAT(result.out, HasSubstr(line + "\n"));

    const BusTrace trace = Trace(result);
    EXPECT_EQ(trace.Text(), c.expectBus);
    if (*c.expectProblem == '\0') {
        EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    } else {
        EXPECT_THAT(Problems(trace), HasSubstr(c.expectProblem));
    }
}

INSTANTIATE_TEST_SUITE_P(VirtualUart, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

using VirtualBusTest = BusTest;

TEST_F(VirtualBusTest, FirstSerialPortIsThePtyNotTheMachines) {
    CVirtualBus bus;
    const BusResult result = bus.Run(Command({VBUS_PROBE, "/dev/ttyS0", "info"}));
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const std::string expected = "info: rdev=" + std::to_string(major(bus.DeviceId())) + ":" +
                                 std::to_string(minor(bus.DeviceId())) + " type=4\n";
    EXPECT_EQ(result.out, expected);
}

TEST_F(VirtualBusTest, PlaceholdersAndOtherNamesAreLaidOut) {
    BusLayout layout;
    layout.deviceName = "ttyUSB0";
    layout.sysType = "";
    layout.placeholders = {"ttyS0"};
    CVirtualBus bus(layout);
    const BusResult result = bus.Run(Command({VBUS_PROBE, "/dev/ttyS0", "info"}));
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.out, "info: rdev=1:3 type=0\n");  // /dev/null's node

    const BusResult usb = bus.Run(Command({VBUS_PROBE, "/dev/ttyUSB0", "info", "open", "raw", "send:86:e"}));
    ASSERT_EQ(usb.exitCode, 0) << Describe(usb);
    EXPECT_EQ(Trace(usb).Text(), "*86");
}

TEST_F(VirtualBusTest, LockHeldOutsideTheNamespaceIsSeenInside) {
    CVirtualBus bus;
    const int holder = ::open(bus.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const BusResult result = bus.Run(Command({VBUS_PROBE, "/dev/ttyS0", "open", "lock"}));
    ::close(holder);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_THAT(result.out, HasSubstr("lock: Resource temporarily unavailable"));
}

TEST_F(VirtualBusTest, RunPastItsLimitIsKilled) {
    CVirtualBus bus;
    BusRun run = Command({"sleep", "30"});
    run.limit = std::chrono::milliseconds(200);
    const BusResult result = bus.Run(run);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
}

// CSeaTalkPort on the Linux backend: the datagram goes out with the command
// bit on its first byte, and every parity change waits for the byte before.
TEST_F(VirtualBusTest, SeaTalkPortSendsADatagram) {
    CVirtualBus bus;
    const BusTrace trace =
        ExpectOnBus(bus.Run(Command({VBUS_PORT_DRIVER, "COM1", "84", "06", "2D", "5A", "02"})), "*84 06 2D 5A 02");
    EXPECT_EQ(trace.Count("flock"), 1u);
    EXPECT_EQ(trace.Count("excl"), 1u);
}

TEST_F(VirtualBusTest, SeaTalkPortReportsAnUnpluggedDevice) {
    CVirtualBus bus;
    const BusResult result =
        bus.Run(Command({VBUS_PORT_DRIVER, "COM1", "84", "06", "2D"}, {"VBUS_FAIL_AFTER=2"}));
    ExpectOnBus(result, "*84 06", 5);
    EXPECT_THAT(result.out, HasSubstr("byte 2D failed: "));
}

// A UART with a receive FIFO hands characters over in bunches: all it holds
// once its trigger level is reached, and what is left once the line has
// been quiet for 4 character times; none before.
TEST_F(VirtualBusTest, AReceiveFifoHandsCharactersOverAtItsTriggerLevelOrTimeout) {
    CVirtualBus bus;
    bus.Start(Command({VBUS_PROBE, "/dev/ttyS0", "open", "check:e", "hear:12"}, {"VBUS_RX_FIFO=8"}));
    // Each with an even number of ones, so that it passes even parity
    // with a ninth bit of 0 and is read as the byte alone.
    const std::uint8_t values[] = {0x03, 0x05, 0x06, 0x09, 0x0A, 0x0C, 0x0F, 0x11, 0x12, 0x14, 0x17, 0x18};
    std::vector<SeaTalkChar> twelve;
    for (const std::uint8_t value : values) twelve.push_back({value, false});
    bus.Inject(twelve);
    const BusResult result = bus.Wait();
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_THAT(result.out, HasSubstr("hear: 03 05 06 09 0A 0C 0F 11 12 14 17 18\n"));

    const BusTrace trace = Trace(result);
    ASSERT_EQ(trace.heard.size(), 12u);
    const std::int64_t frameNs = trace.heard[0].end - trace.heard[0].start;
    std::size_t next = 0;
    for (const BusEvent& event : trace.events) {
        if (event.kind != "rx") continue;
        SCOPED_TRACE(next);
        // The first eight once the eighth has ended, the rest at the timeout.
        const std::int64_t handedOver = next < 8 ? trace.heard[7].end : trace.heard[11].end + 4 * frameNs;
        EXPECT_GE(event.t, handedOver);
        ++next;
    }
}

// A 16550's FIFO hides what it holds from the idle wait, so the Linux
// backend asks for a trigger level of 1 where the driver lets it (root);
// where it may not, the port opens all the same and the FIFO keeps its 8.
TEST_F(VirtualBusTest, TheLinuxBackendAsksA16550ForEachCharacterAtOnceWherePermitted) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "root may write rx_trig_bytes" : "a user may not");
        BusLayout layout;
        layout.fifoTrigger = "8";
        layout.writableAttributes = writable;
        CVirtualBus bus(layout);
        bus.Start(Command({VBUS_LISTENER, "COM1", "even", "hear:4"}, {"VBUS_RX_FIFO=8"}));
        bus.Inject({{0x86, true}, {0x11, false}, {0x01, false}, {0xFE, false}});
        const BusResult result = bus.Wait();
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_THAT(result.out, HasSubstr("hear: *86 11 01 FE\n"));

        const BusTrace trace = Trace(result);
        ASSERT_EQ(trace.heard.size(), 4u);
        const std::int64_t frameNs = trace.heard[0].end - trace.heard[0].start;
        std::vector<std::string> levels;
        for (const BusEvent& event : trace.events) {
            if (event.kind == "attribute" && !event.Text("rx_trig_bytes").empty()) {
                levels.push_back(event.Text("rx_trig_bytes"));
            }
            // Four of eight: handed over only at the character timeout.
            if (event.kind == "rx" && !writable) {
                EXPECT_GE(event.t, trace.heard[3].end + 4 * frameNs);
            }
        }
        if (writable) {
            ASSERT_FALSE(levels.empty()) << "the trigger level was not lowered";
            EXPECT_EQ(levels.front(), "1");
        } else {
            EXPECT_TRUE(levels.empty()) << levels.front();
        }
    }
}

// The receiving side. Each case runs a program that listens on the bus
// while the test puts foreign talkers on the wire, and checks what the
// program says it heard and what the log says its UART heard.
struct HearCase {
    const char* name;
    std::vector<std::string> argv;            // the program and its arguments
    std::vector<std::string> env;
    std::function<void(CVirtualBus&)> inject;  // while the program runs
    std::vector<std::string> expectOut;       // lines it must print
    const char* expectHeard;                  // BusTrace::HeardText
    const char* expectBus;                    // what it sent
    int exitCode = 0;
};

const SeaTalkChar kKeystroke[] = {{0x86, true}, {0x11, false}, {0x01, false}, {0xFE, false}};

void InjectKeystroke(CVirtualBus& bus) { bus.Inject({std::begin(kKeystroke), std::end(kKeystroke)}, 2); }

// A 0xFF with the command bit and one without, a framing error (0x5A and
// a ninth bit of 0 pass even parity but for the stop bit) and a break.
// Each flaw comes once the one before has been read, as on a machine that
// keeps up: a read that brings two of them together leaves the driver's
// counters unable to say which was which.
void InjectFlaws(CVirtualBus& bus) {
    bus.Inject({{0xFF, true}});
    bus.InjectAfterRead();
    bus.Inject({{0xFF, false}});
    bus.InjectFramingError(0x5A);
    bus.InjectAfterRead();
    bus.InjectBreak();
}

void Nothing(CVirtualBus&) {}

const HearCase kHearCases[] = {
    {"its own bytes come back with their ninth bits under odd and even parity",
     {VBUS_LISTENER, "COM1", "even", "send:86,21,01"}, {}, Nothing, {"send: *86 21 01"}, "*86 21 01", "*86 21 01"},
    {"and under mark and space, the rest of a datagram in one write",
     {VBUS_LISTENER, "COM1", "mark", "send:86,21,01"}, {}, Nothing, {"send: *86 21 01"}, "*86 21 01", "*86 21 01"},
    {"a foreign datagram is heard with its command bit under odd parity",
     {VBUS_LISTENER, "COM1", "odd", "hear:4"}, {}, InjectKeystroke, {"hear: *86 11 01 FE"}, "*86 11 01 FE", ""},
    {"under even parity",
     {VBUS_LISTENER, "COM1", "even", "hear:4"}, {}, InjectKeystroke, {"hear: *86 11 01 FE"}, "*86 11 01 FE", ""},
    {"under space parity",
     {VBUS_LISTENER, "COM1", "space", "hear:4"}, {}, InjectKeystroke, {"hear: *86 11 01 FE"}, "*86 11 01 FE", ""},
    // FE goes out with odd parity, its parity bit 0. The collider's zeros
    // from bit 3 on leave only data bit 1 and take the stop bit.
    {"a forced collision garbles the echo of that byte",
     {VBUS_LISTENER, "COM1", "even", "send:86,21,FE"}, {"VBUS_COLLIDE_AT=3"}, Nothing, {"send: *86 21 !02"},
     "*86 21 !02", "*86 21 FE"},
    {"a deaf interface hears nothing, its own bytes included",
     {VBUS_LISTENER, "COM1", "even", "send:86,21,01", "quiet:300"}, {"VBUS_DEAF=1"}, InjectKeystroke,
     {"send: ", "quiet: "}, "", "*86 21 01"},
    {"PARMRK marks a failed 0xFF, doubles a passing one, marks a framing error and a break",
     {VBUS_PROBE, "/dev/ttyS0", "open", "check:e", "hear:11", "icount"}, {}, InjectFlaws,
     {"hear: FF 00 FF FF FF FF 00 5A FF 00 00", "icount: rx=4 frame=1 parity=1 brk=1"}, "*FF FF !5A BREAK", ""},
    {"the Linux backend tells them apart",
     {VBUS_LISTENER, "COM1", "even", "hear:4"}, {}, InjectFlaws, {"hear: *FF FF !5A BREAK"}, "*FF FF !5A BREAK", ""},
    // Under odd parity 0x5A with a ninth bit of 1 passes but for its stop
    // bit, and 0x86 with the command bit is marked as failing.
    {"a framing error costs only its own character once the reads have caught up",
     {VBUS_LISTENER, "COM1", "odd", "hear:5"}, {},
     [](CVirtualBus& bus) {
         bus.InjectFramingError(0x5A, true);
         bus.InjectAfterRead();
         InjectKeystroke(bus);
     },
     {"hear: !5A *86 11 01 FE"}, "!5A | *86 11 01 FE", ""},
    {"input waiting is counted, and a flush drops it",
     {VBUS_PROBE, "/dev/ttyS0", "open", "check:e", "pollin", "inq", "flushin", "inq"}, {},
     [](CVirtualBus& bus) { bus.Inject({{0x41, false}}); }, {"pollin: ready", "inq: 1", "flushin: rc=0", "inq: 0"},
     "41", ""},
    {"a driver that drops mark and space parity is refused by the Linux backend",
     {VBUS_LISTENER, "COM1", "mark", "hear:1"}, {"VBUS_NO_MARK_SPACE=1"}, Nothing,
     {"parity: failed: the device dropped mark and space parity (CMSPAR): the driver has odd and even only"}, "", "",
     5},
};

void PrintTo(const HearCase& c, std::ostream* os) { *os << c.name; }

class HearTest : public BusTest, public ::testing::WithParamInterface<HearCase> {};

TEST_P(HearTest, Hears) {
    const HearCase& c = GetParam();
    CVirtualBus bus;
    bus.Start(Command(c.argv, c.env));
    c.inject(bus);
    const BusResult result = bus.Wait();
    const BusTrace trace = ExpectOnBus(result, c.expectBus, c.exitCode);
    for (const std::string& line : c.expectOut) EXPECT_THAT(result.out, HasSubstr(line + "\n")) << Describe(result);
    EXPECT_EQ(trace.HeardText(), c.expectHeard);
}

INSTANTIATE_TEST_SUITE_P(VirtualUart, HearTest, ::testing::ValuesIn(kHearCases),
                         [](const ::testing::TestParamInfo<HearCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace vantrell::e2e
