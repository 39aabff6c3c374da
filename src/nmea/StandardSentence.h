// SPDX-License-Identifier: GPL-3.0-or-later
// Standard NMEA 0183 sentences, the ones plotters, GPS receivers and
// instruments write: their field layouts, read into typed values and
// written from them.
//
//   $GPRMC,140307,A,5222.123,N,00453.456,E,6.3,123.5,170324,2.0,W*6B
//   ^^     talker ID (two characters: GP a GPS, II integrated instruments,
//     ^^^  EC an ECDIS such as OpenCPN's autopilot output) and sentence type
//
// Reading: the checksum (optional, verified when present, as for $STALK),
// then the fields of the sentences a SeaTalk bus has datagrams for. The
// talker ID is not looked at: a sentence means the same whoever sends it.
// A field left empty is a value not known (nullopt), never a zero; a field
// that is there but not a number refuses the sentence with the field's
// number. Sentences of other types are Ignored, as are the proprietary
// ones ($P...).
//
// Writing: SentenceBuilder makes "$" + talker + type, the fields, "*" and
// the checksum in upper-case hex, and CR LF: at most 82 characters. Each
// number is written with the decimals the caller asks for, so a value
// keeps the resolution it came with and gains none. Angles are 0 to less
// than 360, latitude ddmm.mm... with N or S, longitude dddmm.mm... with E
// or W, times hhmmss, dates ddmmyy.
//
// No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrell {

// A latitude or longitude as NMEA 0183 writes it: whole degrees and minutes.
struct GeoAngle {
    unsigned degrees = 0;
    double minutes = 0;
    bool negative = false;  // south or west
};

struct UtcTime {
    unsigned hour = 0;
    unsigned minute = 0;
    double second = 0;
};

struct UtcDate {
    unsigned year = 2000;  // four digits
    unsigned month = 1;
    unsigned day = 1;
};

// RMC, GLL, GGA: a position fix, with what else the sentence carries.
struct FixSentence {
    enum class Type { Rmc, Gll, Gga } type = Type::Rmc;
    bool valid = false;  // status A (RMC, GLL), a fix quality above 0 (GGA)
    std::optional<UtcTime> time;
    std::optional<GeoAngle> latitude;
    std::optional<GeoAngle> longitude;
    std::optional<double> speedKnots;       // RMC
    std::optional<double> courseTrue;       // RMC
    std::optional<UtcDate> date;            // RMC
    std::optional<double> variationEast;    // RMC, degrees
};

// VTG: course and speed over ground.
struct VtgSentence {
    bool valid = true;  // false for mode N (data not valid)
    std::optional<double> courseTrue;
    std::optional<double> courseMagnetic;
    std::optional<double> speedKnots;
};

// ZDA: time and date.
struct ZdaSentence {
    std::optional<UtcTime> time;
    std::optional<UtcDate> date;
};

// DPT or DBT: depth below the transducer.
struct DepthSentence {
    std::optional<double> metres;
};

// MWV: wind angle and speed.
struct MwvSentence {
    bool valid = false;
    bool relative = false;  // R; otherwise T (true)
    std::optional<double> angle;
    std::optional<double> speedKnots;
};

// VHW: speed through water and heading.
struct VhwSentence {
    std::optional<double> headingTrue;
    std::optional<double> headingMagnetic;
    std::optional<double> speedKnots;
};

// VLW: distance through water.
struct VlwSentence {
    std::optional<double> totalNauticalMiles;
    std::optional<double> tripNauticalMiles;
};

// MTW: water temperature.
struct MtwSentence {
    std::optional<double> celsius;
};

// RMB, APB, XTE, BWC, BWR: what a plotter's route says of the waypoint
// ahead. Each type fills what it carries.
struct RouteSentence {
    enum class Type { Rmb, Apb, Xte, Bwc, Bwr } type = Type::Rmb;
    bool valid = true;  // status A; RMB, APB and XTE say V when it is not
    std::optional<double> crossTrackNauticalMiles;
    bool steerRight = false;
    std::optional<double> bearingDegrees;  // to the waypoint from here
    bool bearingTrue = true;
    std::optional<double> distanceNauticalMiles;
    std::string waypoint;  // its name, "" when not given
};

using StandardSentence = std::variant<FixSentence, VtgSentence, ZdaSentence, DepthSentence, MwvSentence, VhwSentence,
                                      VlwSentence, MtwSentence, RouteSentence>;

struct StandardResult {
    enum class Kind {
        Sentence,  // sentence holds it
        Refused,   // reason says what is wrong
        Ignored,   // a type with no datagram, or not a standard sentence
    };
    Kind kind = Kind::Ignored;
    StandardSentence sentence;
    std::string type;    // "RMC", for messages and counts
    std::string reason;
};

// Reads one line (without its line end).
// Refusal reasons, for example:
//   "bad checksum: expected 4D, found 4E"
//   "malformed: field 3 \"12.x\" is not a number"
StandardResult ParseStandardSentence(std::string_view line);

// Builds one sentence: SentenceBuilder("II", "DPT").Number(3.75, 2).Text("").Finish()
// gives "$IIDPT,3.75,*hh\r\n".
class SentenceBuilder {
public:
    SentenceBuilder(std::string_view talker, std::string_view type);

    SentenceBuilder& Text(std::string_view field);
    // value with decimals digits after the point; nullopt leaves it empty.
    SentenceBuilder& Number(std::optional<double> value, int decimals);
    // An angle in [0, 360) with decimals; 360 after rounding is written 0.
    SentenceBuilder& Angle(std::optional<double> degrees, int decimals);
    // ddmm.mm.., N/S (two fields); empty when nullopt.
    SentenceBuilder& Latitude(const std::optional<GeoAngle>& angle, int minuteDecimals);
    // dddmm.mm.., E/W (two fields).
    SentenceBuilder& Longitude(const std::optional<GeoAngle>& angle, int minuteDecimals);
    SentenceBuilder& Time(const std::optional<UtcTime>& time);  // hhmmss
    SentenceBuilder& Date(const std::optional<UtcDate>& date);  // ddmmyy

    // The sentence with checksum and CR LF.
    std::string Finish() const;

private:
    std::string m_body;  // between '$' and '*'
};

// True for a talker ID a sentence may carry: two upper-case letters or
// digits ("II", "GP", "EC").
bool IsTalkerId(std::string_view talker);

}  // namespace vantrell
