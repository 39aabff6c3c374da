// SPDX-License-Identifier: GPL-3.0-or-later
// The log reader on hand-written logs: what it decodes and what it flags.
// Nothing here needs the bus.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <optional>
#include <string>

#include "BusLog.h"

namespace vantrell::e2e {
namespace {

using ::testing::HasSubstr;

// A settings line at time t, in nanoseconds: 4800 baud, 8 data bits, one stop bit and the given
// parity.
std::string Set(long long t, const char* parity) {
    return "set t=" + std::to_string(t) + " pid=1 fd=3 act=now baud=4800 bits=8 parity=" + parity + " stop=1\n";
}

// A write as VirtualUart logs it at 4800 baud: its frame starts at once and
// takes the frame's time.
std::string Write(long long t, const char* byte, const char* parity, int bits = 8) {
    // Start bit, data bits, a parity bit unless parity is none, and the stop bit: 11 for 8 data
    // bits with parity.
    const long long frameBits = 1 + bits + (std::string(parity) == "none" ? 0 : 1) + 1;
    // The frame's time in nanoseconds, rounded up: 11 bits take 11e9 / 4800 = 2291666.7, so
    // 2291667. A byte written at 10 thus ends at 2291677. A change set there is in time, while one
    // at 1000010 comes 1291667 ns, or 1.292 ms, too early.
    const long long end = t + (frameBits * 1000000000 + 4799) / 4800;
    return "write t=" + std::to_string(t) + " pid=1 fd=3 byte=" + byte + " baud=4800 bits=" + std::to_string(bits) +
           " parity=" + parity + " stop=1 start=" + std::to_string(t) + " end=" + std::to_string(end) + "\n";
}

// Nanoseconds in a millisecond, the log's unit.
constexpr long long kMs = 1000000;

struct LogCase {
    const char* name;
    std::string log;
    // The bytes the pty received, compared against the log's writes; nullopt in the cases whose
    // check rests on the log alone.
    std::optional<std::string> wire;
    const char* expectText;
    // Looked for as a substring of all reported problems joined, so other problems may appear
    // alongside it.
    const char* expectProblem;  // "" when none may be reported
};

// The ninth bit comes from the parity bit. Under even parity, 0x86 has three set bits, so its
// parity bit is 1 and it shows as *86, while 0x21 with two shows plain. Under odd parity, 0x01
// gives 0 and 0x84 gives 1. Each starred byte begins a datagram after a " | ". In the flush case
// the 0x01, due to start at 16291667, after the flush at 16000000, drops out of the text. The mark
// change at 17 ms is not flagged although that byte would have ended later.
const LogCase kLogCases[] = {
    {"odd and even parity give the ninth bit; datagrams split at command bits",
     Set(0, "even") + Write(10 * kMs, "0x86", "even") + Set(20 * kMs, "even") + Write(30 * kMs, "0x21", "even") +
         Set(40 * kMs, "odd") + Write(50 * kMs, "0x01", "odd") + Set(60 * kMs, "odd") + Write(70 * kMs, "0x84", "odd"),
     std::string("\x86\x21\x01\x84"), "*86 21 01 | *84", ""},
    {"a change at the very end of the stop bit is in time",
     Write(10, "0x86", "even") + Set(2291677, "odd"), std::nullopt, "*86", ""},
    {"a change before the stop bit has left is flagged",
     Write(10, "0x86", "even") + Set(1000010, "odd"), std::nullopt, "*86",
     "settings changed (parity odd) while byte 0x86 was on the line: 1.292 ms before its stop bit left"},
    {"no parity, no ninth bit", Write(10, "0x55", "none"), std::nullopt, "",
     "byte 0x55 sent with parity none, not odd, even, mark or space"},
    {"mark and space give the ninth bit whatever the byte; a datagram's bytes back to back are sound",
     Set(0, "mark") + Write(10 * kMs, "0x86", "mark") + Set(13 * kMs, "space") +
         "write t=14000000 pid=1 fd=3 byte=0x11 baud=4800 bits=8 parity=space stop=1 start=14000000 end=16291667\n"
         "write t=14000010 pid=1 fd=3 byte=0x01 baud=4800 bits=8 parity=space stop=1 start=16291667 end=18583334\n"
         "write t=14000020 pid=1 fd=3 byte=0xfe baud=4800 bits=8 parity=space stop=1 start=18583334 end=20875001\n",
     std::string("\x86\x11\x01\xFE"), "*86 11 01 FE", ""},
    {"seven data bits put the parity bit in the wrong place", Write(10, "0x55", "odd", 7), std::nullopt, "",
     "byte 0x55 sent with 7 data bits"},
    {"bytes the pty added are flagged", Write(10, "0x0a", "even"), std::string("\r\n"), "0A",
     "the pty received 2 bytes (0x0D 0x0A) for 1 written"},
    {"a byte that does not take one frame's time is flagged",
     "write t=0 pid=1 fd=3 byte=0x86 baud=4800 bits=8 parity=even stop=1 start=0 end=2083334\n", std::nullopt, "*86",
     "byte 0x86 took 2.083 ms on the line, a frame takes 2.292 ms"},
    {"bytes flushed before they began never reach the wire, nor hold the next settings change back",
     Set(0, "mark") + Write(10 * kMs, "0x86", "mark") + Set(13 * kMs, "space") +
         "write t=14000000 pid=1 fd=3 byte=0x11 baud=4800 bits=8 parity=space stop=1 start=14000000 end=16291667\n"
         "write t=14000010 pid=1 fd=3 byte=0x01 baud=4800 bits=8 parity=space stop=1 start=16291667 end=18583334\n"
         "flush t=16000000 pid=1 fd=3 left=1\n" +
         Set(17 * kMs, "mark"),
     std::string("\x86\x11\x01"), "*86 11", ""},
    {"a torn line is flagged, the rest still read", "write t=5 pid=1 by\n" + Write(10, "0x86", "even"),
     std::nullopt, "*86", "log line 1 unreadable"},
};

// Lets gtest show a failing case by its name rather than by its raw bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

TEST(BusLogHeard, WhatTheReceiverHeardReadsBackAsDatagrams) {
    const std::string log =
        "rx t=5 pid=1 fd=3 byte=0x86 ninth=1 kind=char pe=1 parity=even start=0 end=2291667 fate=queued queued=3\n"
        "rx t=5 pid=1 fd=3 byte=0x11 ninth=0 kind=char pe=0 parity=even start=2291667 end=4583334 fate=queued "
        "queued=4\n"
        "rx t=9 pid=1 fd=3 byte=0x02 ninth=0 kind=framing pe=0 parity=odd start=5 end=6 fate=queued queued=7\n"
        "rx t=9 pid=1 fd=3 byte=0x00 ninth=0 kind=break pe=0 parity=odd start=7 end=8 fate=lost queued=4096\n"
        "rx t=9 pid=1 fd=3 byte=0x84 ninth=1 kind=char pe=0 parity=odd start=9 end=10 fate=queued queued=4096\n"
        "rx t=9 pid=1 fd=3 byte=0x41 ninth=- kind=char pe=0 parity=none start=11 end=12 fate=queued queued=4096\n";
    const BusTrace trace = ReadBusLog(log);
    EXPECT_TRUE(trace.problems.empty());
    // "!" marks the framing error and BREAK the break. The byte with ninth=- under parity none
    // gets "?". The lost byte is still listed, and *84 opens a second datagram.
    EXPECT_EQ(trace.HeardText(), "*86 11 !02 BREAK | *84 41?");
    ASSERT_EQ(trace.heard.size(), 6u);
    EXPECT_TRUE(trace.heard[0].parityError);
    // Start and end are taken from the log as written.
    EXPECT_EQ(trace.heard[1].start, 2291667);
    EXPECT_EQ(trace.heard[1].end, 4583334);
    EXPECT_EQ(trace.heard[3].fate, "lost");
}

class BusLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(BusLogTest, Decodes) {
    const LogCase& c = GetParam();
    const BusTrace trace = ReadBusLog(c.log, c.wire);
    EXPECT_EQ(trace.Text(), c.expectText);
    std::string problems;
    for (const std::string& problem : trace.problems) problems += problem + "\n";
    // An empty expectProblem requires that no problem at all be reported.
    if (*c.expectProblem == '\0') {
        EXPECT_EQ(problems, "");
    } else {
        EXPECT_THAT(problems, HasSubstr(c.expectProblem));
    }
}

// Cases are named by index, because their descriptions contain spaces, which gtest does not allow
// in test names.
INSTANTIATE_TEST_SUITE_P(Cases, BusLogTest, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
}  // namespace vantrell::e2e
