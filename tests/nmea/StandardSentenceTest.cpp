// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardSentence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vantrell {
namespace {

// An absent value prints as "-". A present one prints with four decimals, so expected strings do
// not depend on rounding beyond that.
std::string Opt(const std::optional<double>& value) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *value);
    return text;
}

// Prints degrees, then minutes, then "neg" for the south or west half.
std::string Geo(const std::optional<GeoAngle>& angle) {
    if (!angle) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%u %.4f%s", angle->degrees, angle->minutes, angle->negative ? " neg" : "");
    return text;
}

// What a parsed sentence holds, as one line to compare.
struct Summary {
    std::string operator()(const FixSentence& s) const {
        std::string text = s.valid ? "valid" : "void";
        text += " lat " + Geo(s.latitude) + " lon " + Geo(s.longitude);
        if (s.time) text += " time " + std::to_string(s.time->hour) + ":" + std::to_string(s.time->minute) + ":" + Opt(s.time->second);
        if (s.date) text += " date " + std::to_string(s.date->year) + "-" + std::to_string(s.date->month) + "-" + std::to_string(s.date->day);
        text += " sog " + Opt(s.speedKnots) + " cog " + Opt(s.courseTrue) + " var " + Opt(s.variationEast);
        return text;
    }
    std::string operator()(const VtgSentence& s) const {
        return std::string(s.valid ? "valid" : "void") + " true " + Opt(s.courseTrue) + " mag " + Opt(s.courseMagnetic) + " sog " + Opt(s.speedKnots);
    }
    std::string operator()(const ZdaSentence& s) const {
        return (s.time ? std::to_string(s.time->hour) + ":" + std::to_string(s.time->minute) : std::string("-")) +
               (s.date ? " " + std::to_string(s.date->year) + "-" + std::to_string(s.date->month) + "-" + std::to_string(s.date->day) : std::string(" -"));
    }
    std::string operator()(const DepthSentence& s) const { return "depth " + Opt(s.metres); }
    std::string operator()(const MwvSentence& s) const {
        return std::string(s.valid ? "valid" : "void") + (s.relative ? " relative " : " true ") + Opt(s.angle) + " " + Opt(s.speedKnots);
    }
    std::string operator()(const VhwSentence& s) const { return "hdg " + Opt(s.headingTrue) + " " + Opt(s.headingMagnetic) + " stw " + Opt(s.speedKnots); }
    std::string operator()(const VlwSentence& s) const { return "log " + Opt(s.totalNauticalMiles) + " trip " + Opt(s.tripNauticalMiles); }
    std::string operator()(const MtwSentence& s) const { return "temp " + Opt(s.celsius); }
    std::string operator()(const RouteSentence& s) const {
        // The T or M after the bearing appears only when a bearing is present, so an absent one
        // prints as plain "-".
        return std::string(s.valid ? "valid" : "void") + " xte " + Opt(s.crossTrackNauticalMiles) + (s.steerRight ? " R" : " L") +
               " brg " + Opt(s.bearingDegrees) + (s.bearingDegrees ? (s.bearingTrue ? "T" : "M") : "") + " dist " + Opt(s.distanceNauticalMiles) + " wp '" + s.waypoint + "'";
    }
};

// Sentences as plotters, GPS receivers and instruments write them (OpenCPN's
// autopilot output among them), each read into its values.
TEST(StandardSentence, SentencesReadIntoTheirValues) {
    // The expected values show several conversions. Variation W becomes negative, and S or W
    // hemispheres print "neg". A GGA fix quality of 0 is void. 18.52 km/h becomes 10 knots. DBT
    // gives 3.7490 from 12.3 feet × 0.3048, or equally 2.05 fathoms × 1.8288, not the 3.75 metres;
    // with only fathoms, 2.0 × 1.8288 = 3.6576. 10 m/s becomes 19.4384 knots, and 1.852 km of
    // cross-track error becomes 1 mile. APB falls back to the 229.5 M bearing when the later
    // bearing fields are empty.
    const struct {
        const char* line;
        const char* values;
    } cases[] = {
        {"$GPRMC,140307,A,5222.123,N,00453.456,E,6.3,123.5,170324,2.0,W*66",
         "valid lat 52 22.1230 lon 4 53.4560 time 14:3:7.0000 date 2024-3-17 sog 6.3000 cog 123.5000 var -2.0000"},
        {"$GPRMC,140307.50,V,,,,,,,170324,,,N", "void lat - lon - time 14:3:7.5000 date 2024-3-17 sog - cog - var -"},
        {"$GPGLL,5222.123,S,00453.456,W,140307,A,A", "valid lat 52 22.1230 neg lon 4 53.4560 neg time 14:3:7.0000 sog - cog - var -"},
        {"$GPGLL,5222.12,N,00453.45,E", "valid lat 52 22.1200 lon 4 53.4500 sog - cog - var -"},
        {"$GPGGA,140307,5222.123,N,00453.456,E,0,00,,,M,,M,,", "void lat 52 22.1230 lon 4 53.4560 time 14:3:7.0000 sog - cog - var -"},
        {"$GPVTG,123.5,T,125.5,M,6.3,N,11.7,K,A", "valid true 123.5000 mag 125.5000 sog 6.3000"},
        {"$GPVTG,,T,,M,,N,18.52,K,N", "void true - mag - sog 10.0000"},
        {"$GPZDA,235945,17,03,2024,00,00", "23:59 2024-3-17"},
        {"$SDDPT,3.75,0.5", "depth 3.7500"},
        {"$SDDBT,12.3,f,3.75,M,2.05,F", "depth 3.7490"},
        {"$SDDBT,,f,,M,2.0,F", "depth 3.6576"},
        {"$WIMWV,45.0,R,10.0,M,A", "valid relative 45.0000 19.4384"},
        {"$WIMWV,270.5,T,12.5,N,V", "void true 270.5000 12.5000"},
        {"$VWVHW,,T,318,M,5.2,N,9.6,K", "hdg - 318.0000 stw 5.2000"},
        {"$VWVLW,7553.6,N,778.81,N", "log 7553.6000 trip 778.8100"},
        {"$YXMTW,21.7,C", "temp 21.7000"},
        {"$ECRMB,A,0.124,R,WP1,WP2,5222.000,N,00453.000,E,5.130,230.0,6.1,V,A",
         "valid xte 0.1240 R brg 230.0000T dist 5.1300 wp 'WP2'"},
        {"$ECRMB,V,,,,,,,,,,,,V,N", "void xte - L brg - dist - wp ''"},
        {"$ECAPB,A,A,0.12,L,N,V,V,229.5,T,WP2,230.0,T,231.0,T,A", "valid xte 0.1200 L brg 230.0000T dist - wp 'WP2'"},
        {"$ECAPB,A,A,0.12,L,N,V,V,229.5,M,WP2,,,,,A", "valid xte 0.1200 L brg 229.5000M dist - wp 'WP2'"},
        {"$ECXTE,A,A,0.50,R,N,A", "valid xte 0.5000 R brg - dist - wp ''"},
        {"$ECXTE,A,A,1.852,L,K,A", "valid xte 1.0000 L brg - dist - wp ''"},
        {"$GPBWC,140307,5222.000,N,00453.000,E,,T,228.0,M,12.5,N,HOME,A", "valid xte - L brg 228.0000M dist 12.5000 wp 'HOME'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const StandardResult result = ParseStandardSentence(c.line);
        ASSERT_EQ(result.kind, StandardResult::Kind::Sentence) << result.reason;
        EXPECT_EQ(std::visit(Summary{}, result.sentence), c.values);
    }
}

// The reason names the field by number, counting from 1 after the sentence name, and quotes its
// text. Minutes of 72 are out of range, hour 25 is not a time, month 13 is not a date, and "1e300"
// is refused as a number. Sentences that are well-formed but not handled here, $STALK and AIVDM
// among them, are Ignored with an empty reason.
TEST(StandardSentence, AWrongSentenceIsRefusedByFieldAndOthersAreIgnored) {
    const struct {
        const char* line;
        StandardResult::Kind kind;
        const char* reason;
    } cases[] = {
        {"$GPRMC,140307,A,5222.123,N,00453.456,E,6.3,123.5,170324,2.0,W*6C", StandardResult::Kind::Refused,
         "bad checksum: expected 66, found 6C"},
        {"$SDDPT,3.x5,0.5", StandardResult::Kind::Refused, "malformed: field 1 \"3.x5\" is not a number"},
        {"$GPGLL,5222.123,X,00453.456,W", StandardResult::Kind::Refused,
         "malformed: field 1 \"5222.123\" \"X\" is not a latitude"},
        {"$GPGLL,5272.123,N,00453.456,W", StandardResult::Kind::Refused, "malformed: field 1 \"5272.123\" is out of range"},
        {"$GPRMC,251200,A,,,,,,,170324,,", StandardResult::Kind::Refused, "malformed: field 1 \"251200\" is not a time hhmmss"},
        {"$GPRMC,120000,A,,,,,,,171324,,", StandardResult::Kind::Refused, "malformed: field 9 \"171324\" is not a date"},
        {"$GPZDA,-59423,17,03,2024,00,00", StandardResult::Kind::Refused,
         "malformed: field 1 \"-59423\" is not a time hhmmss"},
        {"$GPZDA,235945,-5,03,2024,00,00", StandardResult::Kind::Refused,
         "malformed: fields 2 and 3 \"-5\" \"03\" are not a day and a month"},
        {"$GPGLL,1e300,N,00453.456,W", StandardResult::Kind::Refused, "malformed: field 1 \"1e300\" is not a number"},
        {"$GPGLL,99999.0,N,00453.456,W", StandardResult::Kind::Refused,
         "malformed: field 1 \"99999.0\" \"N\" is not a latitude"},
        {"$WIMWV,45.0,R,10.0,X,A", StandardResult::Kind::Refused,
         "malformed: field 4 \"X\" is not a unit of speed (K, M, N or S)"},
        {"$GPGSV,3,1,11,03,03,111,00", StandardResult::Kind::Ignored, ""},
        {"$PGRME,15.0,M,45.0,M,25.0,M", StandardResult::Kind::Ignored, ""},
        {"$STALK,86,11,01,FE", StandardResult::Kind::Ignored, ""},
        {"!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26", StandardResult::Kind::Ignored, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const StandardResult result = ParseStandardSentence(c.line);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.reason, c.reason);
    }
}

TEST(StandardSentence, BuiltSentencesHaveTheirChecksumAndTheDecimalsAsked) {
    const struct {
        std::string sentence;
        const char* expected;
    } cases[] = {
        {SentenceBuilder("II", "DPT").Number(3.749, 2).Text("").Finish(), "$IIDPT,3.75,*5F\r\n"},
        {SentenceBuilder("II", "MWV").Angle(359.96, 1).Text("R").Number(12.5, 1).Text("N").Text("A").Finish(),
         "$IIMWV,0.0,R,12.5,N,A*0B\r\n"},
        {SentenceBuilder("II", "MWV").Angle(std::nullopt, 1).Text("R").Number(-0.001, 1).Text("N").Text("A").Finish(),
         "$IIMWV,,R,0.0,N,A*13\r\n"},
        {SentenceBuilder("GP", "GLL")
             .Latitude(GeoAngle{52, 59.999, true}, 2)
             .Longitude(GeoAngle{4, 5.01, false}, 3)
             .Time(UtcTime{14, 3, 7.9})
             .Text("A")
             .Finish(),
         "$GPGLL,5300.00,S,00405.010,E,140307,A*00\r\n"},
        {SentenceBuilder("II", "ZDA").Time(UtcTime{0, 0, 0}).Date(UtcDate{2024, 3, 17}).Finish(),
         "$IIZDA,000000,170324*5C\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sentence, c.expected);
}

TEST(StandardSentence, TalkerIdsAreTwoCapitalsOrDigits) {
    // A talker ID must be exactly two characters, each an upper-case letter or a digit.
    EXPECT_TRUE(IsTalkerId("II"));
    EXPECT_TRUE(IsTalkerId("P1"));
    EXPECT_FALSE(IsTalkerId("ii"));
    EXPECT_FALSE(IsTalkerId("III"));
    EXPECT_FALSE(IsTalkerId("I,"));
}

}  // namespace
}  // namespace vantrell
