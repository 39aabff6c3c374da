// SPDX-License-Identifier: GPL-3.0-or-later
// The stream a tty delivers with PARMRK, read by read, against the
// characters that must come out of it.
#include "ParmrkDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell {
namespace {

using Kind = ReceivedChar::Kind;
using Errors = ParmrkDecoder::Errors;

struct Read {
    std::vector<std::uint8_t> bytes;
    Errors errors;
};

struct Expected {
    Kind kind;
    std::uint8_t value;
    bool parityError;
};

constexpr Errors kNone{};
constexpr Errors kFraming{true, false};
constexpr Errors kBreaks{false, true};

struct DecodeCase {
    const char* name;
    std::vector<Read> reads;
    std::vector<Expected> chars;
};

const DecodeCase kCases[] = {
    {"bytes that passed are themselves",
     {{{0x41, 0x00, 0x7E, 0x86}, kNone}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0x00, false}, {Kind::Data, 0x7E, false}, {Kind::Data, 0x86, false}}},
    {"0xFF 0xFF is a 0xFF that passed", {{{0xFF, 0xFF}, kNone}}, {{Kind::Data, 0xFF, false}}},
    {"0xFF 0x00 b is b that failed the parity check",
     {{{0x41, 0xFF, 0x00, 0x86, 0xFF, 0xFF, 0x42}, kNone}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0x86, true}, {Kind::Data, 0xFF, false}, {Kind::Data, 0x42, false}}},
    {"0xFF 0x00 0x00 with no counter moved is a 0x00 that failed",
     {{{0xFF, 0x00, 0x00}, kNone}},
     {{Kind::Data, 0x00, true}}},
    {"0xFF 0x00 0x00 is a break when the break count moved", {{{0xFF, 0x00, 0x00}, kBreaks}}, {{Kind::Break, 0x00, false}}},
    {"a moved break count leaves other marked bytes parity failures",
     {{{0xFF, 0x00, 0x5A}, kBreaks}},
     {{Kind::Data, 0x5A, true}}},
    {"every marked byte of a read whose framing count moved is a framing error",
     {{{0xFF, 0x00, 0x5A, 0x11, 0xFF, 0x00, 0x86, 0xFF, 0x00, 0x00}, kFraming}},
     {{Kind::FramingError, 0x5A, false},
      {Kind::Data, 0x11, false},
      {Kind::FramingError, 0x86, false},
      {Kind::FramingError, 0x00, false}}},
    {"a 0xFF 0xFF split across reads", {{{0x41, 0xFF}, kNone}, {{0xFF}, kNone}}, {{Kind::Data, 0x41, false}, {Kind::Data, 0xFF, false}}},
    {"a mark split after each byte", {{{0xFF}, kNone}, {{0x00}, kNone}, {{0x86}, kNone}}, {{Kind::Data, 0x86, true}}},
    {"a split sequence goes by the errors of the read that ends it",
     {{{0xFF, 0x00}, kNone}, {{0x00, 0x21}, kBreaks}},
     {{Kind::Break, 0x00, false}, {Kind::Data, 0x21, false}}},
    {"0xFF before anything else is data, and so is what follows",
     {{{0xFF, 0x41}, kNone}, {{0xFF}, kNone}, {{0x42}, kNone}},
     {{Kind::Data, 0xFF, false}, {Kind::Data, 0x41, false}, {Kind::Data, 0xFF, false}, {Kind::Data, 0x42, false}}},
};

class ParmrkDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ParmrkDecodeTest, Decodes) {
    const DecodeCase& c = GetParam();
    ParmrkDecoder decoder;
    std::vector<ReceivedChar> got;
    for (const Read& read : c.reads) {
        // Room for exactly what the contract promises, so an overrun shows.
        std::vector<ReceivedChar> out(read.bytes.size() + (decoder.Pending() ? 1 : 0));
        const std::size_t n = decoder.Decode(read.bytes.data(), read.bytes.size(), read.errors, out.data());
        ASSERT_LE(n, out.size());
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_FALSE(decoder.Pending());
    ASSERT_EQ(got.size(), c.chars.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("character " + std::to_string(i));
        EXPECT_EQ(got[i].kind, c.chars[i].kind);
        EXPECT_EQ(got[i].value, c.chars[i].value);
        EXPECT_EQ(got[i].parityError, c.chars[i].parityError);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ParmrkDecodeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecodeCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

TEST(ParmrkDecoder, FlushHandsBackALone0xFfAndForgetsAMark) {
    ParmrkDecoder decoder;
    ReceivedChar out[2];
    const std::uint8_t lone[] = {0xFF};
    EXPECT_EQ(decoder.Decode(lone, 1, kNone, out), 0u);
    std::uint8_t byte = 0;
    EXPECT_TRUE(decoder.Flush(byte));
    EXPECT_EQ(byte, 0xFF);
    EXPECT_FALSE(decoder.Pending());

    const std::uint8_t mark[] = {0xFF, 0x00};
    EXPECT_EQ(decoder.Decode(mark, 2, kNone, out), 0u);
    EXPECT_FALSE(decoder.Flush(byte));
    const std::uint8_t next[] = {0x42};
    ASSERT_EQ(decoder.Decode(next, 1, kNone, out), 1u);
    EXPECT_EQ(out[0].value, 0x42);
    EXPECT_FALSE(out[0].parityError) << "the mark was flushed and must not flag what follows";
}

}  // namespace
}  // namespace vantrell
