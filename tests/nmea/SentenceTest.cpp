// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sentence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineSplitter.h"

namespace vantrell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = SentenceResult::Kind;

// A case's datagram is compared only for the Datagram kind, and its reason only for Refused and
// NotAccepted.
struct ParseCase {
    const char* line;
    Kind kind;
    Bytes datagram;      // Datagram
    const char* reason;  // Refused
};

TEST(Sentence, ParsesSeaTalkSentencesAndNamesWhatIsWrong) {
    // The checksum is optional but checked when present, and hex digits and the sentence name are
    // read in either case. Fields count from 1 after the name and take one or two hex digits. The
    // low nibble of byte 2 plus 3 gives the datagram length: 0x11 means 4 bytes and 0x06 means 9.
    // At least 3 bytes are needed. Sentences that are not SeaTalk, and empty lines, are Ignored
    // rather than refused.
    const ParseCase cases[] = {
        {"$STALK,86,11,01,FE*4D", Kind::Datagram, {0x86, 0x11, 0x01, 0xFE}, ""},
        {"$STALK,86,11,01,FE", Kind::Datagram, {0x86, 0x11, 0x01, 0xFE}, ""},
        {"$STALK,86,11,01,fe*4d", Kind::Datagram, {0x86, 0x11, 0x01, 0xFE}, ""},
        {"$stalk,86,11,02,FD", Kind::Datagram, {0x86, 0x11, 0x02, 0xFD}, ""},
        // One-digit fields, as SignalK writes them: "e" is 0x0E.
        {"$STALK,84,6,2D,5A,2,0,FE,0,8*5C", Kind::Datagram, {0x84, 0x06, 0x2D, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08}, ""},
        {"$STALK,e,1,0,0", Kind::Datagram, {0x0E, 0x01, 0x00, 0x00}, ""},
        {"$STALK,86,11,01,FE*4E", Kind::Refused, {}, "bad checksum: expected 4D, found 4E"},
        {"$STALK,86,11,01,FE*4", Kind::Refused, {}, "malformed: the checksum after '*' is not two hex digits"},
        {"$STALK,86,11,01,FE*4DX", Kind::Refused, {}, "malformed: the checksum after '*' is not two hex digits"},
        {"$STALK,86,11,01,FE*", Kind::Refused, {}, "malformed: the checksum after '*' is not two hex digits"},
        {"$STALK,86,,01,FE", Kind::Refused, {}, "malformed: field 2 is empty"},
        {"$STALK,86,11,01,", Kind::Refused, {}, "malformed: field 4 is empty"},
        {"$STALK,86,11,01,1FE", Kind::Refused, {}, "malformed: field 4 \"1FE\" is not one or two hex digits"},
        {"$STALK,86,11,01,FG", Kind::Refused, {}, "malformed: field 4 \"FG\" is not one or two hex digits"},
        {"$STALK,86,11,01,FE ", Kind::Refused, {}, "malformed: field 4 \"FE \" is not one or two hex digits"},
        {"$STALK", Kind::Refused, {}, "malformed: no fields"},
        {"STALK,86,11,01,FE", Kind::Refused, {}, "malformed: an NMEA sentence begins with '$'"},
        {"$STALK,86,11", Kind::Refused, {}, "not a valid datagram: 2 bytes, at least 3 are needed"},
        {"$STALK,86,11,01", Kind::Refused, {}, "not a valid datagram: the length nibble says 4 bytes, the sentence has 3"},
        {"$STALK,86,11,01,FE,00", Kind::Refused, {},
         "not a valid datagram: the length nibble says 4 bytes, the sentence has 5"},
        {"$PSMDST,86,11,01,FE*01", Kind::NotAccepted, {}, "$PSMDST is not accepted (see --accept)"},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", Kind::Ignored, {}, ""},
        {"!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26", Kind::Ignored, {}, ""},
        {"", Kind::Ignored, {}, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Default formats: a $STALK line parses, while a $PSMDST line is reported as NotAccepted.
        const SentenceResult result = ParseSentence(c.line, AcceptFormats{});
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Datagram) {
            EXPECT_EQ(result.datagram, c.datagram);
        } else if (c.kind == Kind::Refused || c.kind == Kind::NotAccepted) {
            EXPECT_EQ(result.reason, c.reason);
        }
    }
}

TEST(Sentence, AcceptChoosesTheSentenceTypes) {
    struct Case {
        const char* value;
        bool ok;
        AcceptFormats formats;
        const char* why;
    } const cases[] = {
        {"stalk", true, {true, false, false}, ""},
        {"psmdst", true, {false, true, false}, ""},
        {"STALK,PSMDST", true, {true, true, false}, ""},
        {"psmdst,stalk", true, {true, true, false}, ""},
        {"nmea", true, {false, false, true}, ""},
        {"stalk,NMEA", true, {true, false, true}, ""},
        {"", false, {}, "an empty format in \"\" (formats: stalk, psmdst, nmea)"},
        {"stalk,", false, {}, "an empty format in \"stalk,\" (formats: stalk, psmdst, nmea)"},
        {"nmea0183", false, {}, "unknown format \"nmea0183\" (formats: stalk, psmdst, nmea)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        AcceptFormats formats;
        std::string why;
        // ParseAcceptFormats takes a comma-separated list in any case and any order and sets one
        // flag per named format. An empty item or an unknown name makes it return false, with why
        // quoting the input and listing the valid formats.
        ASSERT_EQ(ParseAcceptFormats(c.value, formats, why), c.ok);
        if (c.ok) {
            EXPECT_EQ(formats.stalk, c.formats.stalk);
            EXPECT_EQ(formats.psmdst, c.formats.psmdst);
            EXPECT_EQ(formats.nmea, c.formats.nmea);
        } else {
            EXPECT_EQ(why, c.why);
        }
    }

    // With only psmdst allowed, $PSMDST gives the same bytes $STALK would, and $STALK becomes the
    // refused one.
    const AcceptFormats psmdstOnly{false, true, false};
    EXPECT_EQ(ParseSentence("$PSMDST,86,11,01,FE*01", psmdstOnly).datagram, (Bytes{0x86, 0x11, 0x01, 0xFE}));
    EXPECT_EQ(ParseSentence("$STALK,86,11,01,FE*4D", psmdstOnly).reason, "$STALK is not accepted (see --accept)");
}

TEST(Sentence, FormatsUpperCaseWithChecksumAndReadsItBack) {
    // Every byte is written as two upper-case hex digits, so 0x0E becomes "0E", followed by the
    // checksum and CR LF.
    EXPECT_EQ(FormatStalk(Bytes{0x86, 0x11, 0x01, 0xFE}.data(), 4), "$STALK,86,11,01,FE*4D\r\n");
    EXPECT_EQ(FormatStalk(Bytes{0x0E, 0x01, 0x00, 0x00}.data(), 4), "$STALK,0E,01,00,00*35\r\n");

    // The low nibble 0xF gives 15 + 3 = 18 bytes, the longest datagram. That makes "$STALK" plus
    // 18 fields of 3 characters, "*XX" and CR LF, which is 65 characters, within the 82 an NMEA
    // sentence may have.
    const Bytes longest = {0xA5, 0x0F, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xFF};
    const std::string sentence = FormatStalk(longest.data(), longest.size());
    EXPECT_LE(sentence.size(), 82u) << "the longest datagram fits a sentence";
    // The CR LF is stripped because ParseSentence takes a line without its ending, as LineSplitter
    // delivers it.
    const std::string line = sentence.substr(0, sentence.size() - 2);
    const SentenceResult back = ParseSentence(line, AcceptFormats{});
    ASSERT_EQ(back.kind, Kind::Datagram) << back.reason;
    EXPECT_EQ(back.datagram, longest);
}

TEST(Sentence, QuotedLinesAreSafeInAMessage) {
    EXPECT_EQ(QuoteLine("$STALK,86"), "\"$STALK,86\"");
    // The explicit length 11 keeps the embedded NUL. Quote and backslash get a backslash, control
    // and non-ASCII bytes become \xHH in upper case, and printable bytes such as '[' pass
    // unchanged.
    EXPECT_EQ(QuoteLine(std::string("a\"b\\c\x1b[2J\x00\xff", 11)), "\"a\\\"b\\\\c\\x1B[2J\\x00\\xFF\"");
}

using LineKind = LineSplitter::Line::Kind;

// Feeds the input in pieces of the given size, so a CR and its LF can arrive in different reads.
// Finish hands back any text left without a line end.
std::vector<std::pair<LineKind, std::string>> Split(const std::string& input, std::size_t chunk) {
    LineSplitter splitter;
    std::vector<LineSplitter::Line> lines;
    for (std::size_t i = 0; i < input.size(); i += chunk) {
        splitter.Feed(input.data() + i, std::min(chunk, input.size() - i), lines);
    }
    if (auto rest = splitter.Finish()) lines.push_back(*rest);
    std::vector<std::pair<LineKind, std::string>> out;
    for (const auto& line : lines) out.emplace_back(line.kind, line.text);
    return out;
}

TEST(LineSplitter, CrLfOrLfEndALineWhereverTheReadsFall) {
    // A CR alone does not end a line and stays in its text. Both "\r\n" and "\n" end one, so
    // "\n\r\n\n" after the second sentence yields two empty lines. Chunk sizes 1 and 2 split the
    // CR LF pairs between reads.
    const std::string input = "$STALK,86,11,01,FE*4D\r\n$STALK,86,11,02,FD\n\r\n\n$A\rB\r\n";
    const std::vector<std::pair<LineKind, std::string>> expected = {
        {LineKind::Complete, "$STALK,86,11,01,FE*4D"},
        {LineKind::Complete, "$STALK,86,11,02,FD"},
        {LineKind::Complete, ""},
        {LineKind::Complete, ""},
        {LineKind::Complete, "$A\rB"},
    };
    for (std::size_t chunk : {1u, 2u, 7u, 4096u}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(Split(input, chunk), expected);
    }
}

TEST(LineSplitter, BoundsALineAt82CharactersWithItsCrLf) {
    // A line may hold 80 characters before its CR LF. An 81st character makes it TooLong, carrying
    // the first 80, and everything up to the next line end is dropped. So a megabyte without a
    // line end is reported once, and the line after it still arrives whole.
    const std::string eighty(80, 'x');
    const std::string endless(1 << 20, 'y');
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::pair<LineKind, std::string>> lines;
    } const cases[] = {
        {"80 and CR LF", eighty + "\r\n", {{LineKind::Complete, eighty}}},
        {"80 and LF", eighty + "\n", {{LineKind::Complete, eighty}}},
        {"81", eighty + "z\r\n", {{LineKind::TooLong, eighty}}},
        {"81 ending in CR without LF", eighty + "z\r", {{LineKind::TooLong, eighty}}},
        {"a megabyte without a line end, then one", endless + "\n$STALK,86,11,01,FE\r\n",
         {{LineKind::TooLong, std::string(80, 'y')}, {LineKind::Complete, "$STALK,86,11,01,FE"}}},
        {"cut off at the end", "$STALK,86,11,01,FE\n$STALK,86,11,01,F",
         {{LineKind::Complete, "$STALK,86,11,01,FE"}, {LineKind::Unterminated, "$STALK,86,11,01,F"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Split(c.input, 4096), c.lines);
    }
}

}  // namespace
}  // namespace vantrell
