// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeaTalkToNmea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TranslateCheck.h"

namespace vantrell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Tests of the SeaTalk to NMEA 0183 translation. Each case feeds byte datagrams, stamped in
// microseconds, to a fresh SeaTalkToNmea and compares the lines it appends, passed through Bodies,
// with the expected lines. Translate calls Tick before each datagram, so values held from earlier
// datagrams can go out once their time is up. Beyond single datagrams, the cases test state
// carried between calls: wind angle and speed paired within one second, GPS values that stay
// current for five seconds while the time runs on, a variation forgotten after a minute, and a
// waypoint name reused by the route sentences.
constexpr std::uint64_t kMs = 1000;
constexpr std::uint64_t kSecond = 1000000;

// Datagrams heard one after another, each at its time; what comes out.
struct Heard {
    // Arrival time in microseconds, passed to both Tick and OnDatagram.
    std::uint64_t atUs;
    Bytes bytes;
};

// A new translation per call keeps cases apart. A tickAtUs of zero means no final Tick, so a value
// still waiting after the last datagram is not sent.
Lines Translate(const std::vector<Heard>& heard, std::uint64_t tickAtUs = 0) {
    SeaTalkToNmea translation;
    std::vector<std::string> sentences;
    for (const Heard& h : heard) {
        // Ticking first lets a wind value whose second is up go out alone before the next datagram
        // is handled; the too-late speed case depends on this order.
        translation.Tick(h.atUs, sentences);
        translation.OnDatagram(h.bytes.data(), h.bytes.size(), h.atUs, sentences);
    }
    if (tickAtUs != 0) translation.Tick(tickAtUs, sentences);
    return Bodies(sentences);
}

// One datagram each: the sentences a plotter gets, with the decimals its
// resolution has.
TEST(SeaTalkToNmea, EachDatagramBecomesItsSentencesAtItsResolution) {
    // Every case is heard at one second on a fresh translation. An empty sentence list means the
    // datagram must yield nothing at all.
    const struct {
        const char* what;
        Bytes bytes;
        Lines sentences;
    } cases[] = {
        {"depth in tenths of a foot: two decimals in metres and fathoms", {0x00, 0x02, 0x00, 0x7B, 0x00},
         {"$IIDPT,3.75,", "$IIDBT,12.3,f,3.75,M,2.05,F"}},
        {"a defective transducer says nothing", {0x00, 0x02, 0x04, 0x7B, 0x00}, {}},
        {"speed through water", {0x20, 0x01, 0x34, 0x00}, {"$IIVHW,,T,,M,5.2,N,9.63,K"}},
        {"speed through water in hundredths", {0x26, 0x04, 0x0D, 0x02, 0xE0, 0x01, 0x40},
         {"$IIVHW,,T,,M,5.25,N,9.72,K"}},
        {"speed through water not valid", {0x26, 0x04, 0x0D, 0x02, 0xE0, 0x01, 0x00}, {}},
        {"trip", {0x21, 0x02, 0xA0, 0x86, 0x01}, {"$IIVLW,,N,1000.00,N"}},
        {"log", {0x22, 0x02, 0xD2, 0x04, 0x00}, {"$IIVLW,123.4,N,,N"}},
        {"log and trip", {0x25, 0x14, 0x10, 0x27, 0x39, 0x30, 0x01}, {"$IIVLW,7553.6,N,778.81,N"}},
        {"water temperature in whole degrees", {0x23, 0x01, 0x12, 0x40}, {"$IIMTW,18,C"}},
        {"water temperature in tenths", {0x27, 0x01, 0x3D, 0x01}, {"$IIMTW,21.7,C"}},
        {"autopilot heading and rudder", {0x84, 0x36, 0xD8, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08},
         {"$IIHDM,318,M", "$IIRSA,-2,A,,V"}},
        {"compass heading in half degrees", {0x89, 0x72, 0x18, 0x00, 0x20}, {"$IIHDM,318.5,M"}},
        {"heading and rudder", {0x9C, 0x51, 0x00, 0x05}, {"$IIHDM,91,M", "$IIRSA,5,A,,V"}},
        {"navigation to waypoint, the reference's example", {0x85, 0x56, 0x10, 0x42, 0x16, 0x20, 0x1F, 0x00, 0xE0},
         {"$IIXTE,A,A,2.61,L,N,A", "$IIRMB,A,2.61,L,,,,,,,5.13,,,V,A",
          "$IIAPB,A,A,2.61,L,N,V,V,,,,230.0,M,,,A"}},
        {"navigation to waypoint, far and true", {0x85, 0x56, 0x00, 0x3B, 0x1B, 0x20, 0x47, 0x00, 0xB8},
         {"$IIXTE,A,A,0.05,R,N,A", "$IIRMB,A,0.05,R,,,,,,,51.3,359.5,,V,A",
          "$IIAPB,A,A,0.05,R,N,V,V,,,,359.5,T,,,A"}},
        {"a keystroke has no standard sentence", {0x86, 0x11, 0x01, 0xFE}, {}},
        {"nor has an unknown datagram", {0x37, 0x00, 0x00}, {}},
        {"nor one of a wrong length", {0x00, 0x01, 0x00, 0x00}, {}},
    };
    for (const auto& c : cases) {
        // Names the case in any failure, since all the cases share one EXPECT.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Translate({{kSecond, c.bytes}}), c.sentences);
    }
}

// Wind angle and speed shared by the pairing cases and the wake test.
const Bytes kAngle = {0x10, 0x01, 0x00, 0x5A};  // 45 degrees
const Bytes kSpeed = {0x11, 0x01, 0x0C, 0x05};  // 12.5 knots

// 10 and 11 make one MWV, in either order, when the second follows within
// a second; otherwise each goes alone once its second is up.
TEST(SeaTalkToNmea, WindAngleAndSpeedCombineIntoOneMwv) {
    const struct {
        const char* what;
        std::vector<Heard> heard;
        // Zero gives no final Tick, so only the Ticks before each datagram can release a lone
        // value.
        std::uint64_t tickAt;
        Lines sentences;
    } cases[] = {
        {"angle then speed", {{kSecond, kAngle}, {kSecond + 100 * kMs, kSpeed}}, 0, {"$IIMWV,45.0,R,12.5,N,A"}},
        {"speed then angle", {{kSecond, kSpeed}, {kSecond + 900 * kMs, kAngle}}, 0, {"$IIMWV,45.0,R,12.5,N,A"}},
        {"an angle alone, once its second is up", {{kSecond, kAngle}}, 2 * kSecond + 1, {"$IIMWV,45.0,R,,N,A"}},
        {"an angle alone is still waiting within its second", {{kSecond, kAngle}}, 2 * kSecond, {}},
        {"a speed too late for the angle", {{kSecond, kAngle}, {2 * kSecond + 1, kSpeed}}, 0,
         {"$IIMWV,45.0,R,,N,A"}},
        {"two angles: the first goes alone", {{kSecond, kAngle}, {kSecond + 10 * kMs, {0x10, 0x01, 0x00, 0x5B}}, {kSecond + 20 * kMs, kSpeed}},
         0, {"$IIMWV,45.0,R,,N,A", "$IIMWV,45.5,R,12.5,N,A"}},
    };
    // In the too-late case, the Tick at 2 s + 1 µs before the speed releases the angle alone; the
    // speed then waits with no later Tick and never appears. In the two-angles case, the second
    // angle releases the first and then pairs with the speed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Translate(c.heard, c.tickAt), c.sentences);
    }
}

// An angle heard at 1 s asks to be woken at 2 s + 1 µs, the first microsecond past its second,
// which agrees with a Tick at exactly 2 s still holding it. The speed 5 ms later completes the MWV
// and leaves nothing waiting.
TEST(SeaTalkToNmea, AWindValueWaitingWakesTheCallerWhenItsSecondIsUp) {
    SeaTalkToNmea translation;
    std::vector<std::string> sentences;
    // No wake time while nothing is held.
    EXPECT_FALSE(translation.WakeAtUs());
    translation.OnDatagram(kAngle.data(), kAngle.size(), kSecond, sentences);
    EXPECT_EQ(translation.WakeAtUs(), 2 * kSecond + 1);
    translation.OnDatagram(kSpeed.data(), kSpeed.size(), kSecond + 5 * kMs, sentences);
    EXPECT_FALSE(translation.WakeAtUs());
}

// Each trailing comment gives the value the datagram holds; the expected lines below are built
// from those values.
const Bytes kLatitude = {0x50, 0x02, 0x34, 0x7D, 0x14};      // 52 deg 52.45' N
const Bytes kLongitude = {0x51, 0x02, 0x04, 0x3A, 0x94};     // 4 deg 51.78' E
const Bytes kSog = {0x52, 0x01, 0x3F, 0x00};                 // 6.3 kn
const Bytes kCog = {0x53, 0xD0, 0x10};                       // 123.5 magnetic
const Bytes kTime = {0x54, 0x71, 0x0C, 0x0E};                // 14:03:07
const Bytes kDate = {0x56, 0x31, 0x11, 0x18};                // 2024-03-17
const Bytes kVariation = {0x99, 0x00, 0x02};                 // 2 W

// A GPS's datagrams in one second, as a SeaTalk GPS sends them, and what
// each adds: a position makes GLL and RMC, a course VTG, a time ZDA.
TEST(SeaTalkToNmea, AGpsSecondMakesGllRmcVtgAndZdaFromCurrentValues) {
    // In the whole second, GLL and RMC take the time heard at 1.01 s plus the 1.49 s until the
    // longitude, giving 14:03:08. The true course 121.5 is the magnetic 123.5 with the 2° west
    // variation taken off.
    const struct {
        const char* what;
        std::vector<Heard> heard;
        Lines sentences;
    } cases[] = {
        {"a whole second, variation known",
         {{0, kVariation}, {kSecond, kDate}, {kSecond + 10 * kMs, kTime}, {kSecond + 20 * kMs, kSog},
          {kSecond + 30 * kMs, kCog}, {kSecond + 40 * kMs, kLatitude}, {kSecond + 1500 * kMs, kLongitude}},
         {"$IIZDA,140307,17,03,2024,00,00", "$IIVTG,121.5,T,123.5,M,6.3,N,11.67,K,A",
          // the time goes on with the clock: 1.49 s after 14:03:07
          "$IIGLL,5252.45,N,00451.78,E,140308,A,A", "$IIRMC,140308,A,5252.45,N,00451.78,E,6.3,121.5,170324,2,W,A"}},
        {"no variation: the course is magnetic only, and RMC has no true course",
         {{kSecond, kSog}, {kSecond, kCog}, {kSecond, kLatitude}, {kSecond, kLongitude}},
         {"$IIVTG,,T,123.5,M,6.3,N,11.67,K,A", "$IIGLL,5252.45,N,00451.78,E,,A,A",
          "$IIRMC,,A,5252.45,N,00451.78,E,6.3,,,,,A"}},
        {"values heard more than five seconds ago are not current",
         {{kSecond, kTime}, {kSecond, kDate}, {kSecond, kSog}, {kSecond, kCog}, {kSecond, kVariation},
          {kSecond, kLatitude}, {7 * kSecond, kLongitude}},
         {"$IIVTG,,T,123.5,M,6.3,N,11.67,K,A"}},
        {"a stale latitude makes no position",
         {{kSecond, kLatitude}, {kSecond + 5 * kSecond + 1, kLongitude}}, {}},
        {"a raw position keeps its thousandths",
         {{kSecond, {0x58, 0x25, 0x34, 0x56, 0x6B, 0x04, 0xD0, 0xD0}}},
         {"$IIGLL,5222.123,N,00453.456,E,,A,A", "$IIRMC,,A,5222.123,N,00453.456,E,,,,,,A"}},
    };
    // In the stale case the longitude comes six seconds after the latitude, so no position is
    // made. Only the VTG remains, and it is magnetic only because the variation is heard after the
    // course.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Translate(c.heard), c.sentences);
    }
}

// The position, completed at 2.5 s, is 1.5 s after the 23:59:59 heard at 1 s, so GLL and RMC show
// 000000. RMC's date moves from 29 February to 1 March, the year being a leap year. The time heard
// at 3 s then gives a ZDA on that new date.
TEST(SeaTalkToNmea, TheDateTurnsOverAtMidnight) {
    const Bytes late = {0x54, 0xB1, 0xEF, 0x17};      // 23:59:59
    const Bytes early = {0x54, 0x11, 0x00, 0x00};     // 00:00:01
    const Bytes lastDay = {0x56, 0x21, 0x1D, 0x18};   // 2024-02-29
    EXPECT_EQ(Translate({{kSecond, lastDay}, {kSecond, late}, {kSecond + 500 * kMs, kLatitude},
                         {kSecond + 1500 * kMs, kLongitude}, {kSecond + 2 * kSecond, early}}),
              (Lines{"$IIZDA,235959,29,02,2024,00,00", "$IIGLL,5252.45,N,00451.78,E,000000,A,A",
                     "$IIRMC,000000,A,5252.45,N,00451.78,E,,,010324,,,A", "$IIZDA,000001,01,03,2024,00,00"}));
}

// The variation of 99 makes a heading's HDG and a true bearing in RMB.
TEST(SeaTalkToNmea, AVariationHeardMakesHdgAndTrueValues) {
    // HDG gives the variation as 3 E. VHW's true 321.0 and RMB's true 233.0 are the magnetic 318.0
    // and 230.0 plus those 3°. The second check hears the heading 61 s after the variation, so
    // only HDM remains.
    EXPECT_EQ(Translate({{kSecond, {0x99, 0x00, 0xFD}}, {kSecond, {0x89, 0x32, 0x18, 0x00, 0x20}},
                         {kSecond, {0x20, 0x01, 0x34, 0x00}}, {kSecond, {0x85, 0x06, 0x00, 0x42, 0x06, 0x00, 0x02, 0x00, 0xFD}}}),
              (Lines{"$IIHDM,318.0,M", "$IIHDG,318.0,,,3,E", "$IIVHW,321.0,T,318.0,M,5.2,N,9.63,K",
                     "$IIRMB,A,,,,,,,,,,233.0,,V,A", "$IIAPB,A,A,,,N,V,V,,,,230.0,M,,,A"}));
    // A variation a minute old is forgotten.
    EXPECT_EQ(Translate({{kSecond, kVariation}, {62 * kSecond, {0x89, 0x32, 0x18, 0x00, 0x20}}}),
              (Lines{"$IIHDM,318.0,M"}));
}

// The name heard just before the route fills RMB's destination field and APB's waypoint field. XTE
// has no such field and stays as in the single-datagram case.
TEST(SeaTalkToNmea, TheWaypointNameOf82GoesIntoTheRouteSentences) {
    EXPECT_EQ(Translate({{kSecond, {0x82, 0x05, 0x27, 0xD8, 0x18, 0xE7, 0x00, 0xFF}},
                         {kSecond, {0x85, 0x56, 0x10, 0x42, 0x16, 0x20, 0x1F, 0x00, 0xE0}}}),
              (Lines{"$IIXTE,A,A,2.61,L,N,A", "$IIRMB,A,2.61,L,,WP10,,,,,5.13,,,V,A",
                     "$IIAPB,A,A,2.61,L,N,V,V,,,WP10,230.0,M,,,A"}));
}

TEST(SeaTalkToNmea, TheTalkerIdIsTheOneGiven) {
    // Every other test here uses the default, whose lines start $II; the talker given here takes
    // its place.
    SeaTalkToNmea translation("GP");
    std::vector<std::string> sentences;
    translation.OnDatagram(kSog.data(), kSog.size(), kSecond, sentences);
    translation.OnDatagram(kCog.data(), kCog.size(), kSecond, sentences);
    EXPECT_EQ(Bodies(sentences), (Lines{"$GPVTG,,T,123.5,M,6.3,N,11.67,K,A"}));
}

}  // namespace
}  // namespace vantrell
