// SPDX-License-Identifier: GPL-3.0-or-later
// The stream a tty delivers with PARMRK, read by read with the driver's
// counters after each, against the characters that must come out of it.
#include "ParmrkDecoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrell {
namespace {

using Kind = ReceivedChar::Kind;
using Counts = ParmrkDecoder::Counts;

// The driver's counters: characters, framing errors, parity errors,
// breaks, overruns.
Counts C(std::uint32_t rx, std::uint32_t frame = 0, std::uint32_t parity = 0, std::uint32_t brk = 0,
         std::uint32_t overrun = 0) {
    return Counts{rx, frame, parity, brk, overrun};
}

// One call to read(): the bytes it returned and the driver's counters sampled right after it.
struct Read {
    std::vector<std::uint8_t> bytes;
    std::optional<Counts> after;  // nothing: a driver without counters
};

// One decoded character the case requires, compared field by field against what the decoder
// produced.
struct Expected {
    Kind kind;
    std::uint8_t value;
    bool parityError;
};

// A whole stream from open to end: the decoder starts from atOpen, each read is decoded in order,
// and the concatenated output must equal chars exactly.
struct DecodeCase {
    const char* name;
    std::optional<Counts> atOpen;  // nothing: a driver without counters
    std::vector<Read> reads;
    std::vector<Expected> chars;
};

// A flagged 0x5A, reused where the same marked character arrives in more than one read so each
// read's counters decide its kind.
const std::vector<std::uint8_t> kMarked5A = {0xFF, 0x00, 0x5A};

// Counts go C(rx, frame, parity, brk, overrun), as after each read. For example, in the third case
// seven bytes decode to four characters, so rx moves 0 to 4 and parity 0 to 1, which makes the one
// flagged byte, 0x86, a parity failure.
const DecodeCase kCases[] = {
    {"bytes that passed are themselves", C(0),
     {{{0x41, 0x00, 0x7E, 0x86}, C(4)}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0x00, false}, {Kind::Data, 0x7E, false}, {Kind::Data, 0x86, false}}},
    {"0xFF 0xFF is a 0xFF that passed", C(0), {{{0xFF, 0xFF}, C(1)}}, {{Kind::Data, 0xFF, false}}},
    {"0xFF 0x00 b is b that failed the parity check", C(0),
     {{{0x41, 0xFF, 0x00, 0x86, 0xFF, 0xFF, 0x42}, C(4, 0, 1)}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0x86, true}, {Kind::Data, 0xFF, false}, {Kind::Data, 0x42, false}}},
    {"0xFF 0x00 0x00 with no break counted is a 0x00 that failed", C(0),
     {{{0xFF, 0x00, 0x00}, C(1, 0, 1)}},
     {{Kind::Data, 0x00, true}}},
    {"0xFF 0x00 0x00 is a break when the break count moved", C(0),
     {{{0xFF, 0x00, 0x00}, C(1, 0, 0, 1)}},
     {{Kind::Break, 0x00, false}}},
    {"a moved break count leaves other flagged bytes parity failures", C(0),
     {{{0xFF, 0x00, 0x5A, 0xFF, 0x00, 0x00}, C(2, 0, 1, 1)}},
     {{Kind::Data, 0x5A, true}, {Kind::Break, 0x00, false}}},
    {"every flagged byte of a read whose framing count moved is a framing error", C(0),
     {{{0xFF, 0x00, 0x5A, 0x11, 0xFF, 0x00, 0x86, 0xFF, 0x00, 0x00}, C(4, 1, 2)}},
     {{Kind::FramingError, 0x5A, false},
      {Kind::Data, 0x11, false},
      {Kind::FramingError, 0x86, false},
      {Kind::FramingError, 0x00, false}}},
    {"a framing error counted before its character is read holds for the next read", C(0),
     {{{0x11}, C(2, 1)}, {kMarked5A, C(2, 1)}, {kMarked5A, C(3, 1, 1)}},
     {{Kind::Data, 0x11, false}, {Kind::FramingError, 0x5A, false}, {Kind::Data, 0x5A, true}}},
    {"an overrun costs every character of its read and a FIFO's worth after", C(0),
     {{{0x86, 0x11}, C(2, 0, 0, 0, 1)}, {std::vector<std::uint8_t>(16, 0x20), C(18, 0, 0, 0, 1)}, {{0x42}, C(19, 0, 0, 0, 1)}},
     {{Kind::Overrun, 0x86, false}, {Kind::Overrun, 0x11, false}, {Kind::Overrun, 0x20, false},
      {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false},
      {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false},
      {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false},
      {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false},
      {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false}, {Kind::Overrun, 0x20, false},
      {Kind::Data, 0x42, false}}},
    {"but not the characters the driver had counted before the read before", C(0),
     {{{0x86}, C(3)}, {{0x11, 0x01, 0xFE}, C(4, 0, 0, 0, 1)}},
     {{Kind::Data, 0x86, false}, {Kind::Data, 0x11, false}, {Kind::Data, 0x01, false}, {Kind::Overrun, 0xFE, false}}},
    {"a character flagged beside an overrun stays what its flag says", C(0),
     {{{0xFF, 0x00, 0x5A, 0x11}, C(2, 1, 0, 0, 1)}},
     {{Kind::FramingError, 0x5A, false}, {Kind::Overrun, 0x11, false}}},
    {"more flags than counted errors (a driver that flags a whole packet) leave every flag in doubt", C(0),
     {{{0xFF, 0x00, 0x86, 0xFF, 0x00, 0x11, 0xFF, 0x00, 0x01}, C(3, 0, 1)}},
     {{Kind::Doubtful, 0x86, false}, {Kind::Doubtful, 0x11, false}, {Kind::Doubtful, 0x01, false}}},
    {"an error counted for a character not yet read is not a flag too many", C(0),
     {{{0x41}, C(2, 0, 1)}, {{0xFF, 0x00, 0x86}, C(2, 0, 1)}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0x86, true}}},
    {"counts that wrap around", C(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
     {{{0xFF, 0x00, 0x5A}, C(0, 0, 0xFFFFFFFF)}, {kMarked5A, C(1, 0, 0)}},
     {{Kind::FramingError, 0x5A, false}, {Kind::Data, 0x5A, true}}},
    {"a driver without counters: a flag is a parity failure", std::nullopt,
     {{{0xFF, 0x00, 0x5A, 0xFF, 0x00, 0x00}, std::nullopt}},
     {{Kind::Data, 0x5A, true}, {Kind::Data, 0x00, true}}},
    {"a 0xFF 0xFF split across reads", C(0),
     {{{0x41, 0xFF}, C(2)}, {{0xFF}, C(2)}},
     {{Kind::Data, 0x41, false}, {Kind::Data, 0xFF, false}}},
    {"a mark split after each byte", C(0),
     {{{0xFF}, C(1, 0, 1)}, {{0x00}, C(1, 0, 1)}, {{0x86}, C(1, 0, 1)}},
     {{Kind::Data, 0x86, true}}},
    {"a split sequence goes by the counts of the read that ends it", C(0),
     {{{0xFF, 0x00}, C(0)}, {{0x00, 0x21}, C(2, 0, 0, 1)}},
     {{Kind::Break, 0x00, false}, {Kind::Data, 0x21, false}}},
    {"or of the read that began it, when the driver had counted it then", C(0),
     {{{0xFF, 0x00}, C(1, 1)}, {{0x5A, 0x21}, C(2, 1)}},
     {{Kind::FramingError, 0x5A, false}, {Kind::Data, 0x21, false}}},
    {"0xFF before anything else is data, and so is what follows", C(0),
     {{{0xFF, 0x41}, C(2)}, {{0xFF}, C(3)}, {{0x42}, C(4)}},
     {{Kind::Data, 0xFF, false}, {Kind::Data, 0x41, false}, {Kind::Data, 0xFF, false}, {Kind::Data, 0x42, false}}},
};

// Runs the same decode-and-compare body once for each entry of kCases.
class ParmrkDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ParmrkDecodeTest, Decodes) {
    const DecodeCase& c = GetParam();
    // A case with no counts at open gets a default-constructed decoder, the same one a driver
    // without counters would use.
    ParmrkDecoder decoder = c.atOpen ? ParmrkDecoder(*c.atOpen) : ParmrkDecoder();
    std::vector<ReceivedChar> got;
    for (const Read& read : c.reads) {
        // Room for exactly what the contract promises, so an overrun shows.
        std::vector<ReceivedChar> out(read.bytes.size() + (decoder.Pending() ? 1 : 0));
        // Marking is always on here, and the counts sampled after this read go in with its bytes.
        // The buffer has one extra slot only while a byte from the previous read is held back,
        // such as a lone trailing 0xFF, so writing past the contract fails the next assertion.
        const std::size_t n = decoder.Decode(read.bytes.data(), read.bytes.size(), true, read.after, out.data());
        // Checked before the insert so that a count larger than the buffer never leads to reading
        // past it.
        ASSERT_LE(n, out.size());
        // Only the first n slots were written; the rest of out is default-constructed and is
        // dropped.
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Every case ends on a complete sequence, so nothing may still be held back once the last read
    // is decoded.
    EXPECT_FALSE(decoder.Pending());
    // A length mismatch stops the test here, because the per-character loop would then index past
    // one of the two vectors.
    ASSERT_EQ(got.size(), c.chars.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Failures inside the loop then name the index of the character that differs.
        SCOPED_TRACE("character " + std::to_string(i));
        EXPECT_EQ(got[i].kind, c.chars[i].kind);
        EXPECT_EQ(got[i].value, c.chars[i].value);
        EXPECT_EQ(got[i].parityError, c.chars[i].parityError);
    }
}

// Cases are named by index because their descriptions hold spaces and punctuation, which gtest
// does not accept in parameter names.
INSTANTIATE_TEST_SUITE_P(Streams, ParmrkDecodeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecodeCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// Flush covers a stream that ends, or is closed, in the middle of a sequence.
TEST(ParmrkDecoder, FlushHandsBackALone0xFfAndForgetsAMark) {
    ParmrkDecoder decoder;
    ReceivedChar out[2];
    const std::uint8_t lone[] = {0xFF};
    // A lone 0xFF could begin a mark or an escaped 0xFF, so it is held back and nothing comes out
    // yet.
    EXPECT_EQ(decoder.Decode(lone, 1, true, std::nullopt, out), 0u);
    std::uint8_t byte = 0;
    // With only 0xFF held, Flush returns true and hands that byte back as data, leaving nothing
    // pending.
    EXPECT_TRUE(decoder.Flush(byte));
    EXPECT_EQ(byte, 0xFF);
    EXPECT_FALSE(decoder.Pending());

    const std::uint8_t mark[] = {0xFF, 0x00};
    // 0xFF 0x00 is held whole, waiting for the character it flags.
    EXPECT_EQ(decoder.Decode(mark, 2, true, std::nullopt, out), 0u);
    // A held mark has no byte to hand back, so Flush returns false and drops it.
    EXPECT_FALSE(decoder.Flush(byte));
    const std::uint8_t next[] = {0x42};
    // 0x42 arrives after the flush, so it must come out as plain data with no parity flag.
    ASSERT_EQ(decoder.Decode(next, 1, true, std::nullopt, out), 1u);
    EXPECT_EQ(out[0].value, 0x42);
    EXPECT_FALSE(out[0].parityError) << "the mark was flushed and must not flag what follows";
}

// With marking off, 0xFF and 0x00 are literal bytes, yet the characters still advance the
// decoder's view of the driver's counters.
TEST(ParmrkDecoder, UnmarkedBytesAreDataAndStillCountedAgainstTheDriver) {
    ParmrkDecoder decoder(C(0));
    ReceivedChar out[3];
    const std::uint8_t plain[] = {0xFF, 0x00, 0x5A};
    // Three bytes give three Data characters, matching rx moving from 0 to 3, so no character is
    // owed to the driver afterwards.
    ASSERT_EQ(decoder.Decode(plain, 3, false, C(3), out), 3u);
    for (const ReceivedChar& ch : out) EXPECT_EQ(ch.kind, Kind::Data);
    EXPECT_FALSE(out[1].parityError);
    // Marking on: the driver has counted no more than was read, so a
    // framing error counted now is this read's own.
    const std::uint8_t marked[] = {0xFF, 0x00, 0x5A};
    // rx moves 3 to 4 for the one marked character, and frame moves 0 to 1, so that flag is a
    // framing error.
    ASSERT_EQ(decoder.Decode(marked, 3, true, C(4, 1), out), 1u);
    EXPECT_EQ(out[0].kind, Kind::FramingError);
}

}  // namespace
}  // namespace vantrell
