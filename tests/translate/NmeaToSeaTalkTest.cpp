// SPDX-License-Identifier: GPL-3.0-or-later
#include "NmeaToSeaTalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatagramCatalogue.h"
#include "DatagramText.h"

namespace vantrell {
namespace {

using Lines = std::vector<std::string>;

// Times are in microseconds.
constexpr std::uint64_t kMs = 1000;
constexpr std::uint64_t kSecond = 1000000;

// Collects what one translation hands out across feeds, so a test sees the output of several
// sentences together.
struct Translation {
    NmeaToSeaTalk translation;
    std::vector<TranslatedDatagram> out;
    Lines notes;

    // Ticks first, so a datagram that is waiting and due by atUs goes out before the new sentence
    // is handled.
    NmeaToSeaTalk::Result Feed(const std::string& line, std::uint64_t atUs) {
        translation.Tick(atUs, out, notes);
        return translation.OnSentence(line, atUs, out, notes);
    }

    // Each datagram as its hex bytes, in the order it was handed out.
    Lines Datagrams() const {
        Lines bytes;
        for (const TranslatedDatagram& datagram : out) bytes.push_back(HexBytes(datagram.bytes));
        return bytes;
    }
};

// Sentences as plotters, GPS receivers and instruments send them, and the
// datagrams each makes.
TEST(NmeaToSeaTalk, EachSentenceBecomesItsDatagrams) {
    // An empty list means the sentence is expected to be ignored, as MWV with a true (T) reference
    // is.
    const struct {
        const char* line;
        Lines datagrams;
    } cases[] = {
        {"$SDDPT,3.75,0.5", {"00 02 00 7B 00"}},
        {"$SDDBT,12.3,f,3.75,M,2.05,F", {"00 02 00 7B 00"}},
        {"$WIMWV,45.0,R,12.5,N,A", {"10 01 00 5A", "11 01 0C 05"}},
        {"$WIMWV,315.5,R,5.0,M,A", {"10 01 02 77", "11 01 09 07"}},
        {"$WIMWV,45.0,T,12.5,N,A", {}},
        {"$VWVHW,,T,318,M,5.2,N,9.6,K", {"20 01 34 00"}},
        {"$VWVLW,7553.6,N,778.81,N", {"25 14 10 27 39 30 01"}},
        {"$VWVLW,123.4,N,,N", {"22 02 D2 04 00"}},
        {"$VWVLW,,N,1000.00,N", {"21 02 A0 86 01"}},
        {"$YXMTW,21.7,C", {"27 01 3D 01"}},
        {"$GPRMC,140307,A,5252.45,N,00451.78,E,6.3,121.5,170324,2.0,W",
         {"54 71 0C 0E", "50 02 34 7D 14", "51 02 04 3A 94", "52 01 3F 00", "53 D0 10", "56 31 11 18"}},
        {"$GPRMC,140307,A,5252.45,N,00451.78,E,6.3,121.5,170324,,",  // no variation: no magnetic course
         {"54 71 0C 0E", "50 02 34 7D 14", "51 02 04 3A 94", "52 01 3F 00", "56 31 11 18"}},
        {"$GPGLL,5252.45,S,00451.78,W,140307,A,A", {"54 71 0C 0E", "50 02 34 7D 94", "51 02 04 3A 14"}},
        {"$GPGGA,140307,5252.45,N,00451.78,E,1,08,0.9,3.0,M,46.0,M,,", {"54 71 0C 0E", "50 02 34 7D 14", "51 02 04 3A 94"}},
        {"$GPVTG,121.5,T,123.5,M,6.3,N,11.7,K,A", {"53 D0 10", "52 01 3F 00"}},
        {"$GPZDA,235945,17,03,2024,00,00", {"54 D1 EE 17", "56 31 11 18"}},
        // OpenCPN's autopilot output for a leg to WP10
        {"$ECRMB,A,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A",
         {"85 56 10 4A 16 20 1F 00 E0", "82 05 27 D8 18 E7 00 FF"}},
        {"$ECAPB,A,A,2.61,L,N,V,V,229.5,M,WP10,230.0,M,231.0,M,A", {"85 56 10 42 06 00 0B 00 F4", "82 05 27 D8 18 E7 00 FF"}},
        {"$ECXTE,A,A,0.05,R,N,A", {"85 56 00 08 00 00 41 00 BE"}},
        {"$GPBWC,140307,5222.000,N,00453.000,E,,T,230.0,M,51.3,N,WP10,A", {"85 06 00 42 16 20 06 00 F9", "82 05 27 D8 18 E7 00 FF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Translation run;
        // Each case gets a fresh translation at one second, so no limit or other talker carries
        // over between rows.
        const NmeaToSeaTalk::Result result = run.Feed(c.line, kSecond);
        EXPECT_EQ(result.kind, c.datagrams.empty() ? NmeaToSeaTalk::Result::Kind::Ignored
                                                   : NmeaToSeaTalk::Result::Kind::Translated)
            << result.reason;
        EXPECT_EQ(run.Datagrams(), c.datagrams);
        // Each datagram's from is the sentence type after "$" and the two-letter talker, e.g.
        // "$GPRMC" gives "RMC".
        for (const TranslatedDatagram& datagram : run.out) EXPECT_EQ(datagram.from, std::string(c.line).substr(3, 3));
    }
}

// Void sentences make nothing; wrong ones are refused whole, with why.
TEST(NmeaToSeaTalk, AVoidSentenceSendsNothingAndAWrongOneIsRefused) {
    // Status V, XTE mode N, GGA fix quality 0 and GSV are all ignored with an empty reason. A
    // wrong checksum, or a value the datagram cannot hold, is refused with the reason shown.
    const struct {
        const char* line;
        NmeaToSeaTalk::Result::Kind kind;
        const char* reason;
    } cases[] = {
        {"$GPRMC,140307,V,5252.45,N,00451.78,E,6.3,121.5,170324,2.0,W", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$ECRMB,V,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$ECAPB,V,A,2.61,L,N,V,V,229.5,M,WP10,230.0,M,231.0,M,A", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$ECXTE,A,A,0.05,R,N,N", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$GPGGA,140307,5252.45,N,00451.78,E,0,00,,,M,,M,,", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$GPGSV,3,1,11,03,03,111,00", NmeaToSeaTalk::Result::Kind::Ignored, ""},
        {"$SDDPT,3.75,0.5*00", NmeaToSeaTalk::Result::Kind::Refused, "bad checksum: expected 63, found 00"},
        {"$SDDPT,2000.0,0.5", NmeaToSeaTalk::Result::Kind::Refused,
         "a depth of 6561.7 ft is more than the 6553.5 ft datagram 00 can carry"},
        {"$ECXTE,A,A,41.0,R,N,A", NmeaToSeaTalk::Result::Kind::Refused,
         "a cross-track error of 41.00 nm is more than the 40.95 nm datagram 85 can carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Translation run;
        const NmeaToSeaTalk::Result result = run.Feed(c.line, kSecond);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.reason, c.reason);
        // Neither ignored nor refused sentences leave anything in out.
        EXPECT_TRUE(run.out.empty());
    }
}

// A plotter sends RMB, APB and XTE together every second: one 85 (and one
// 82) goes at once, the newest waits for its second, and the ones between
// are replaced rather than sent late.
TEST(NmeaToSeaTalk, AtMostOneDatagramOfAKindASecondTheNewestWinning) {
    Translation run;
    run.Feed("$ECRMB,A,0.10,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A", kSecond);
    run.Feed("$ECAPB,A,A,0.20,L,N,V,V,229.5,T,WP10,230.0,T,231.0,T,A", kSecond + 10 * kMs);
    run.Feed("$ECXTE,A,A,0.30,R,N,A", kSecond + 20 * kMs);
    // The RMB at one second goes out at once as an 85 and an 82; the APB and XTE that come within
    // the next 20 ms wait.
    EXPECT_EQ(run.Datagrams(), (Lines{"85 A6 00 4A 16 20 17 00 E8", "82 05 27 D8 18 E7 00 FF"}));
    // The next datagram of these kinds may go one second after the first was sent, at 2 s.
    EXPECT_EQ(run.translation.WakeAtUs(), 2 * kSecond);
    run.translation.Tick(2 * kSecond - 1, run.out, run.notes);
    EXPECT_EQ(run.out.size(), 2u) << "not before its second is up";
    run.translation.Tick(2 * kSecond, run.out, run.notes);
    // At exactly 2 s the waiting datagrams go. The ones displaced while they waited are counted as
    // replaced.
    EXPECT_EQ(run.Datagrams(), (Lines{"85 A6 00 4A 16 20 17 00 E8", "82 05 27 D8 18 E7 00 FF",
                                      "85 E6 01 4A 16 20 5F 00 A0", "82 05 27 D8 18 E7 00 FF"}));
    EXPECT_EQ(run.translation.Counts().replaced, 2u);
    EXPECT_FALSE(run.translation.Waiting());
    // Nothing waits, so there is no wake time.
    EXPECT_FALSE(run.translation.WakeAtUs());
    // A second later still, at once again.
    run.Feed("$SDDPT,3.75,0.5", 2 * kSecond + 500 * kMs);
    // This DPT comes a full second after the one at 2.5 s, so it too goes at once and is the last
    // datagram out.
    run.Feed("$SDDPT,3.80,0.5", 3 * kSecond + 500 * kMs);
    EXPECT_EQ(run.Datagrams().back(), "00 02 00 7D 00");
}

// The boat's own instrument wins: a kind another talker sends is not made
// while it does, said once, counted; the other kinds still go.
TEST(NmeaToSeaTalk, AKindAnotherTalkerSendsIsNotTranslatedOntoTheBus) {
    Translation run;
    // Marks kind 00 as sent by another talker at one second.
    run.translation.OnHeard(0x00, kSecond);
    run.Feed("$SDDPT,3.75,0.5", kSecond + 100 * kMs);
    // The DPTs at 1.1 s and 3 s are both withheld, while the MTW at 3 s still goes.
    run.Feed("$SDDPT,3.75,0.5", 3 * kSecond);
    run.Feed("$YXMTW,21.7,C", 3 * kSecond);
    EXPECT_EQ(run.Datagrams(), (Lines{"27 01 3D 01"}));
    EXPECT_EQ(run.translation.Counts().withheld, 2u);
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_EQ(run.notes[0],
              "another talker on the bus sends 00 (depth): DPT is not translated into it while it does; said once");
    // Five seconds after its talker was last heard, the kind is ours again.
    run.Feed("$SDDPT,3.75,0.5", 6 * kSecond + 1);
    EXPECT_EQ(run.Datagrams().back(), "00 02 00 7B 00");
    // A datagram waiting for its second is dropped if the talker appears meanwhile.
    run.Feed("$SDDPT,3.80,0.5", 6 * kSecond + 500 * kMs);
    run.translation.OnHeard(0x00, 6 * kSecond + 600 * kMs);
    // The tick past 7 s finds the talker heard at 6.6 s, so the waiting DPT is dropped rather than
    // sent.
    run.translation.Tick(7 * kSecond + 1, run.out, run.notes);
    EXPECT_EQ(run.Datagrams().back(), "00 02 00 7B 00");
    EXPECT_FALSE(run.translation.Waiting());
    EXPECT_EQ(run.notes.size(), 1u) << "said once";
}

// Translation makes data datagrams only: whatever sentences come, nothing
// it hands on is a keystroke, a command or a pilot's status.
TEST(NmeaToSeaTalk, OnlyDataDatagramsEverComeOut) {
    // Besides the sentences of the first test, includes HDG, HDM, RSA, GLL and BWR.
    const char* const sentences[] = {
        "$SDDPT,3.75,0.5", "$WIMWV,45.0,R,12.5,N,A", "$VWVHW,,T,318,M,5.2,N,9.6,K", "$VWVLW,7553.6,N,778.81,N",
        "$YXMTW,21.7,C", "$GPRMC,140307,A,5252.45,N,00451.78,E,6.3,121.5,170324,2.0,W",
        "$GPGGA,140307,5252.45,N,00451.78,E,1,08,0.9,3.0,M,46.0,M,,", "$GPVTG,121.5,T,123.5,M,6.3,N,11.7,K,A",
        "$GPZDA,235945,17,03,2024,00,00", "$ECRMB,A,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A",
        "$ECAPB,A,A,2.61,L,N,V,V,229.5,M,WP10,230.0,M,231.0,M,A", "$ECXTE,A,A,0.05,R,N,A",
        "$IIHDG,318,,,2,W", "$IIHDM,318,M", "$IIRSA,5,A,,V", "$GPGLL,5252.45,N,00451.78,E,140307,A,A",
        "$GPBWR,140307,5222.000,N,00453.000,E,230.0,T,,M,51.3,N,WP10,A",
    };
    Translation run;
    std::uint64_t at = kSecond;
    // The feeds are two seconds apart, starting at 3 s, so the one-a-second limit holds nothing
    // back.
    for (const char* sentence : sentences) run.Feed(sentence, at += 2 * kSecond);
    ASSERT_FALSE(run.out.empty());
    for (const TranslatedDatagram& datagram : run.out) {
        SCOPED_TRACE(HexBytes(datagram.bytes));
        // Each output's first byte must be a data kind that the catalogue lists, with a length
        // that kind allows.
        EXPECT_TRUE(IsDataDatagram(datagram.bytes[0]));
        const DatagramKind* kind = FindDatagramKind(datagram.bytes[0]);
        ASSERT_NE(kind, nullptr);
        EXPECT_TRUE(kind->HasLength(datagram.bytes.size()));
    }
    // Command bytes like these must never count as data datagrams.
    for (const int command : {0x84, 0x86, 0x87, 0x88, 0x91, 0x92, 0x93, 0x95, 0x99, 0x9C, 0x89, 0x6E, 0x36}) {
        EXPECT_FALSE(IsDataDatagram(static_cast<std::uint8_t>(command))) << command;
    }
}

TEST(NmeaToSeaTalk, AStopGivesUpWhatWaitsForItsSecond) {
    Translation run;
    // The first DPT and the first MTW go at once; the second of each, 10 ms later, waits.
    run.Feed("$SDDPT,3.75,0.5", kSecond);
    run.Feed("$SDDPT,3.80,0.5", kSecond + 10 * kMs);
    run.Feed("$YXMTW,21.7,C", kSecond);
    run.Feed("$YXMTW,21.8,C", kSecond + 10 * kMs);
    EXPECT_TRUE(run.translation.Waiting());
    // DropWaiting returns how many it gave up: one per kind here.
    EXPECT_EQ(run.translation.DropWaiting(), 2u);
    EXPECT_FALSE(run.translation.WakeAtUs());
    // A later tick sends nothing that was dropped, leaving only the two sent at once.
    run.translation.Tick(5 * kSecond, run.out, run.notes);
    EXPECT_EQ(run.out.size(), 2u);
}

}  // namespace
}  // namespace vantrell
