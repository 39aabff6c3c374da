// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramAssembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vantrell {
namespace {

// At 4800 baud: a character is 11 bit times, 2292 us rounded up.
constexpr std::uint64_t kFrameUs = 2292;

// One thing heard, after gapBits idle bit times since the one before.
struct Step {
    HeardChar::Kind kind;
    std::uint8_t value;
    bool command;
    std::uint32_t gapBits;
};

Step Cmd(std::uint8_t value, std::uint32_t gapBits = 0) { return {HeardChar::Kind::Char, value, true, gapBits}; }
Step Dat(std::uint8_t value, std::uint32_t gapBits = 0) { return {HeardChar::Kind::Char, value, false, gapBits}; }
Step Framing() { return {HeardChar::Kind::FramingError, 0x5A, false, 0}; }
Step Brk() { return {HeardChar::Kind::Break, 0x00, false, 0}; }

std::string Describe(const Assembled& a) {
    std::string text = a.dropped ? std::string("dropped (") + DropReasonText(a.reason) + ")" : "whole";
    for (std::uint8_t b : a.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
    }
    return text;
}

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> out;
    AssemblerCounts counts;
};

void ExpectCounts(const AssemblerCounts& got, const AssemblerCounts& want) {
    EXPECT_EQ(got.datagrams, want.datagrams);
    EXPECT_EQ(got.dropped, want.dropped);
    EXPECT_EQ(got.strayChars, want.strayChars);
    EXPECT_EQ(got.framingErrors, want.framingErrors);
    EXPECT_EQ(got.breaks, want.breaks);
}

TEST(DatagramAssembler, AssemblesByCommandBitAndLengthAndDropsWhatIsCutShort) {
    const std::vector<std::uint8_t> longest = {0xA5, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<Step> longestSteps = {Cmd(longest[0])};
    for (std::size_t i = 1; i < longest.size(); ++i) longestSteps.push_back(Dat(longest[i]));

    const Case cases[] = {
        {"a keystroke", {Cmd(0x86), Dat(0x11), Dat(0x01), Dat(0xFE)}, {"whole 86 11 01 FE"}, {1, 0, 0, 0, 0}},
        {"two back to back",
         {Cmd(0x20), Dat(0x01), Dat(0x34), Dat(0x00), Cmd(0x53), Dat(0x00), Dat(0x2D)},
         {"whole 20 01 34 00", "whole 53 00 2D"},
         {2, 0, 0, 0, 0}},
        {"the longest, 18 bytes", longestSteps,
         {"whole A5 0F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"}, {1, 0, 0, 0, 0}},
        {"cut short by the next command byte",
         {Cmd(0x86), Dat(0x11), Cmd(0x00), Dat(0x02), Dat(0x00), Dat(0x64), Dat(0x00)},
         {"dropped (cut short by the next command byte) 86 11", "whole 00 02 00 64 00"},
         {1, 1, 0, 0, 0}},
        {"a lone command byte, then another",
         {Cmd(0x86), Cmd(0x86), Dat(0x11), Dat(0x01), Dat(0xFE)},
         {"dropped (cut short by the next command byte) 86", "whole 86 11 01 FE"},
         {1, 1, 0, 0, 0}},
        {"an idle gap of 10 bit times ends it; the rest are strays",
         {Cmd(0x86), Dat(0x11), Dat(0x01, 10), Dat(0xFE)},
         {"dropped (cut short by an idle gap) 86 11"},
         {0, 1, 2, 0, 0}},
        {"9 bit times of idle do not", {Cmd(0x86), Dat(0x11, 9), Dat(0x01, 9), Dat(0xFE, 9)}, {"whole 86 11 01 FE"},
         {1, 0, 0, 0, 0}},
        {"a command byte after a gap starts afresh",
         {Cmd(0x86), Dat(0x11), Cmd(0x86, 40), Dat(0x11), Dat(0x02), Dat(0xFD)},
         {"dropped (cut short by an idle gap) 86 11", "whole 86 11 02 FD"},
         {1, 1, 0, 0, 0}},
        {"a framing error inside",
         {Cmd(0x86), Dat(0x11), Framing(), Dat(0xFE)},
         {"dropped (cut short by a framing error) 86 11"},
         {0, 1, 1, 1, 0}},
        {"a break inside", {Cmd(0x00), Dat(0x02), Dat(0x00), Brk(), Dat(0x00)},
         {"dropped (cut short by a break) 00 02 00"}, {0, 1, 1, 0, 1}},
        {"errors between datagrams drop nothing",
         {Framing(), Brk(), Cmd(0x86), Dat(0x11), Dat(0x01), Dat(0xFE)},
         {"whole 86 11 01 FE"},
         {1, 0, 0, 1, 1}},
        {"characters before the first command byte are strays",
         {Dat(0x01), Dat(0xFE), Cmd(0x86), Dat(0x11), Dat(0x01), Dat(0xFE)},
         {"whole 86 11 01 FE"},
         {1, 0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DatagramAssembler assembler;
        std::vector<std::string> out;
        std::uint64_t at = 1000000;
        for (const Step& step : c.steps) {
            at += kFrameUs + (step.gapBits * 1000000 + 4799) / 4800;
            if (auto got = assembler.Push({step.kind, step.value, step.command, at})) out.push_back(Describe(*got));
        }
        EXPECT_EQ(out, c.out);
        ExpectCounts(assembler.Counts(), c.counts);
    }
}

TEST(DatagramAssembler, TickDropsAStalledDatagramOnceItsGapHasRunOut) {
    DatagramAssembler assembler;
    EXPECT_FALSE(assembler.DeadlineUs());
    EXPECT_FALSE(assembler.Push({HeardChar::Kind::Char, 0x84, true, 5000}));
    EXPECT_FALSE(assembler.Push({HeardChar::Kind::Char, 0x06, false, 5000 + kFrameUs}));

    // 10 bit times (2084 us) of idle after the frame the next one would take.
    const std::uint64_t deadline = 5000 + kFrameUs + kFrameUs + 2084;
    ASSERT_EQ(assembler.DeadlineUs(), deadline);
    EXPECT_FALSE(assembler.Tick(deadline - 1));
    const std::optional<Assembled> dropped = assembler.Tick(deadline);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(Describe(*dropped), "dropped (cut short by an idle gap) 84 06");
    EXPECT_FALSE(assembler.DeadlineUs());
    EXPECT_EQ(assembler.Counts().dropped, 1u);
}

TEST(DatagramAssembler, AWiderGapBoundKeepsSlowTalkersWhole) {
    DatagramAssembler::Options options;
    options.maxIdleBits = 200;
    DatagramAssembler assembler(options);
    std::uint64_t at = 0;
    std::optional<Assembled> last;
    for (const Step& step : {Cmd(0x86), Dat(0x11, 150), Dat(0x01, 150), Dat(0xFE, 150)}) {
        at += kFrameUs + step.gapBits * 1000000 / 4800;
        last = assembler.Push({step.kind, step.value, step.command, at});
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(Describe(*last), "whole 86 11 01 FE");
}

}  // namespace
}  // namespace vantrell
