// SPDX-License-Identifier: GPL-3.0-or-later
// SignalK's own NMEA 0183 parser (@signalk/nmea0183-signalk, what the
// server runs, a test peer from npm) as an independent judge of the
// translation. It reads $STALK and standard sentences alike, into the same
// SignalK paths:
//
//   - for generated datagrams, what it reads from the sentences we make of
//     them must be what the datagrams hold, to the datagram's resolution,
//     and so must what it reads from the datagrams themselves;
//   - for generated sentences, what it reads from them must be what the
//     datagrams we make of them hold, to the datagram's resolution, and so
//     must what it reads from those datagrams as $STALK.
//
// "What a datagram holds" is the public SeaTalk reference, as the catalogue
// decodes it. Where SignalK's $STALK decoder reads a layout differently from
// the reference, that is a disagreement: it is allowed only where it is
// known and said (kKnownDisagreements), and the sentences are held to the
// reference there. A new one fails the test, for a person to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DatagramText.h"
#include "DatagramValues.h"
#include "NmeaToSeaTalk.h"
#include "SeaTalkToNmea.h"
#include "Sentence.h"
#include "StandardSentence.h"

#ifndef NODE_PROGRAM
#error "NODE_PROGRAM must name node, or be empty"
#endif

namespace vantrell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds seeded random cases in both directions and runs all their $STALK and standard lines
// through one node process of the judge script. Each SignalK path it reports is then compared with
// what Reference decodes from the datagrams involved. Reference turns each catalogue value into
// SignalK's SI units, with a tolerance of half the datagram's step. Canonical merges the names two
// sentences use for one quantity, and Matches compares numbers within tolerance, and angles around
// the circle. Readings from sentences must always match; a mismatch read from $STALK is allowed
// only where its kind and path are listed in kKnownDisagreements.
constexpr double kPi = 3.14159265358979323846;
// One knot in metres per second, about 0.5144.
constexpr double kKnot = 1852.0 / 3600.0;  // m/s
constexpr double kNauticalMile = 1852.0;
constexpr double kFoot = 0.3048;
constexpr std::uint64_t kSecond = 1000000;
// Each generator loop runs this many times. DatagramCases adds 15 cases per pass, 600 in all;
// SentenceCases adds 9 per pass, 360 in all.
constexpr int kCasesPerKind = 40;

// SignalK measures angles in radians, so every angle and every angular tolerance passes through
// here.
double Rad(double degrees) { return degrees * kPi / 180.0; }

// Where SignalK's $STALK decoders read a layout otherwise than the
// reference, by datagram and path:
//   20: it adds the two bytes of the speed instead of taking them as a word
//       (right below 25.6 knots only);
//   84, 9C: the heading's odd degree is (U & 1 ? 2 : 1) whenever a high bit
//       of U is set, not the number of those bits that are set;
//   85: it takes X of X6 as the high nibble of the cross-track error, where
//       the reference's worked example (2.61 nm as X6 XX = 56 10) makes it
//       the low one.
const std::set<std::string> kKnownDisagreements = {
    "20 navigation.speedThroughWater",
    "84 navigation.headingMagnetic",
    "9C navigation.headingMagnetic",
    "85 navigation.courseRhumbline.crossTrackError",
};

// One reference value. When text is set it is compared as an exact string; otherwise value is a
// number within tolerance, wrapped around 2π when angle is set.
struct Expected {
    double value = 0;
    double tolerance = 0;
    bool angle = false;
    std::string text;  // for a string value, in its quotes
};
using Paths = std::map<std::string, Expected>;

// What the datagrams hold by the reference, as SignalK names and measures it.
Paths Reference(const std::vector<Bytes>& datagrams) {
    // Each datagram is decoded by the catalogue and written to its SignalK paths. A later datagram
    // writing the same path replaces the earlier value, so the last one heard is the one expected.
    Paths paths;
    std::optional<GpsTime> time;
    std::optional<GpsDate> date;
    // Rudder angle, variation and cross-track error are compared without wrapping, since they do
    // not set angle.
    auto number = [&](const std::string& path, double value, double tolerance, bool angle = false) {
        paths[path] = Expected{value, tolerance, angle, {}};
    };
    // Gives signed decimal degrees, negative for south or west. A step of 0.01 minute gives a
    // tolerance of 0.005' / 60, about 0.0000833°.
    auto position = [&](const std::string& which, unsigned degrees, double minutes, bool negative, double step) {
        const double value = (degrees + minutes / 60.0) * (negative ? -1 : 1);
        number("navigation.position." + which, value, step / 2 / 60.0);
    };
    for (const Bytes& bytes : datagrams) {
        const std::optional<DatagramValue> value = DecodeDatagram(bytes.data(), bytes.size());
        // Bytes the catalogue cannot decode add no expectation.
        if (!value) continue;
        if (const auto* depth = std::get_if<Depth>(&*value)) {
            // Depth comes in tenths of a foot, so the tolerance is half a tenth: 0.05 ft, about
            // 0.0152 m.
            number("environment.depth.belowTransducer", depth->feet * kFoot, 0.05 * kFoot);
        } else if (const auto* angle = std::get_if<ApparentWindAngle>(&*value)) {
            // Half-degree angle steps give a quarter-degree tolerance.
            number("environment.wind.angleApparent", Rad(angle->degrees), Rad(0.25), true);
        } else if (const auto* wind = std::get_if<ApparentWindSpeed>(&*value)) {
            number("environment.wind.speedApparent", wind->knots * kKnot, 0.05 * kKnot);
        } else if (const auto* water = std::get_if<SpeedThroughWater>(&*value)) {
            number("navigation.speedThroughWater", water->knots * kKnot, 0.05 * kKnot);
        } else if (const auto* precise = std::get_if<SpeedThroughWaterPrecise>(&*value)) {
            // An invalid precise speed adds no path, so nothing is expected for it.
            if (precise->valid) number("navigation.speedThroughWater", precise->knots * kKnot, 0.005 * kKnot);
        } else if (const auto* trip = std::get_if<TripMileage>(&*value)) {
            // Trip is in hundredths of a mile, so the tolerance is 0.005 nm, 9.26 m.
            number("navigation.trip", trip->nauticalMiles * kNauticalMile, 0.005 * kNauticalMile);
        } else if (const auto* total = std::get_if<TotalMileage>(&*value)) {
            number("navigation.log", total->nauticalMiles * kNauticalMile, 0.05 * kNauticalMile);
        } else if (const auto* log = std::get_if<TotalAndTripLog>(&*value)) {
            number("navigation.log", log->totalNauticalMiles * kNauticalMile, 0.05 * kNauticalMile);
            number("navigation.trip", log->tripNauticalMiles * kNauticalMile, 0.005 * kNauticalMile);
        } else if (const auto* temperature = std::get_if<WaterTemperature>(&*value)) {
            // SignalK gives temperature in kelvin; tenths of a degree give 0.05 K.
            number("environment.water.temperature", temperature->celsius + 273.15, 0.05);
        } else if (const auto* latitude = std::get_if<Latitude>(&*value)) {
            position("latitude", latitude->degrees, latitude->minutes, latitude->south, 0.01);
        } else if (const auto* longitude = std::get_if<Longitude>(&*value)) {
            // Longitude counts as negative when not east, as latitude does when south.
            position("longitude", longitude->degrees, longitude->minutes, !longitude->east, 0.01);
        } else if (const auto* sog = std::get_if<SpeedOverGround>(&*value)) {
            number("navigation.speedOverGround", sog->knots * kKnot, 0.05 * kKnot);
        } else if (const auto* course = std::get_if<MagneticCourseOverGround>(&*value)) {
            number("navigation.courseOverGroundMagnetic", Rad(course->degrees), Rad(0.25), true);
        } else if (const auto* t = std::get_if<GpsTime>(&*value)) {
            // Time and date are set aside, the last heard of each, because navigation.datetime
            // needs both together.
            time = *t;
        } else if (const auto* d = std::get_if<GpsDate>(&*value)) {
            date = *d;
        } else if (const auto* status = std::get_if<AutopilotStatus>(&*value)) {
            // Heading and rudder of 84 and 9C come in whole degrees, so the tolerance is half a
            // degree.
            number("navigation.headingMagnetic", Rad(status->headingDegrees), Rad(0.5), true);
            number("steering.rudderAngle", Rad(status->rudderDegrees), Rad(0.5));
        } else if (const auto* compass = std::get_if<CompassHeading>(&*value)) {
            number("navigation.headingMagnetic", Rad(compass->degrees), Rad(0.25), true);
        } else if (const auto* rudder = std::get_if<HeadingAndRudder>(&*value)) {
            number("navigation.headingMagnetic", Rad(rudder->headingDegrees), Rad(0.5), true);
            number("steering.rudderAngle", Rad(rudder->rudderDegrees), Rad(0.5));
        } else if (const auto* variation = std::get_if<MagneticVariation>(&*value)) {
            // East variation is positive.
            number("navigation.magneticVariation", Rad(variation->degreesEast), Rad(0.5));
        } else if (const auto* route = std::get_if<NavigationToWaypoint>(&*value)) {
            if (route->crossTrackNauticalMiles) {
                // Cross-track error is signed: negative when the datagram says to steer right.
                number("navigation.courseRhumbline.crossTrackError",
                       *route->crossTrackNauticalMiles * kNauticalMile * (route->steerRight ? -1 : 1),
                       0.005 * kNauticalMile);
            }
            if (route->bearingDegrees) {
                // The bearing goes under a true or a magnetic path, as the datagram's flag says.
                number(route->bearingTrue ? "navigation.courseRhumbline.bearingToDestinationTrue"
                                          : "navigation.courseRhumbline.bearingToDestinationMagnetic",
                       Rad(*route->bearingDegrees), Rad(0.25), true);
            }
            if (route->distanceNauticalMiles) {
                // Bit 0x10 of byte 6 selects hundredths (0.01 nm) or tenths (0.1 nm) for the
                // distance, giving a tolerance of 9.26 m or 92.6 m.
                const double step = (bytes[6] & 0x10) != 0 ? 0.01 : 0.1;
                number("navigation.courseRhumbline.nextPoint.distance", *route->distanceNauticalMiles * kNauticalMile,
                       step / 2 * kNauticalMile);
            }
        } else if (const auto* name = std::get_if<WaypointName>(&*value)) {
            // A string expectation: the name wrapped in double quotes, in the same form as the
            // script's reported string values.
            paths["navigation.courseRhumbline.nextPoint.ID"] = Expected{0, 0, false, "\"" + name->name + "\""};
        }
    }
    if (time && date) {
        // Room for the quoted date and time, 26 characters with the quotes, plus the terminator.
        char text[40];
        std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02u.000Z\"", date->year, date->month, date->day,
                      time->hour, time->minute, time->second);
        paths["navigation.datetime"] = Expected{0, 0, false, text};
    }
    return paths;
}

// The same quantity under two SignalK names: what a VLW calls the trip and
// 21 or 25 call it, what an RMB calls the bearing to the waypoint and an
// APB or 85 call it.
std::string Canonical(const std::string& path) {
    // Maps each alternative path to the key Reference uses, so readings from VLW, RMB or APB are
    // looked up under it. Every other path is kept as it is.
    if (path == "navigation.trip.log") return "navigation.trip";
    if (path == "navigation.courseRhumbline.nextPoint.bearingTrue") {
        return "navigation.courseRhumbline.bearingToDestinationTrue";
    }
    if (path == "navigation.courseRhumbline.nextPoint.bearingMagnetic") {
        return "navigation.courseRhumbline.bearingToDestinationMagnetic";
    }
    return path;
}

// One unit of judging: the lines fed to SignalK on two channels, and the values they must yield.
struct Case {
    std::string kind;    // the datagram it is about, "85"
    std::string what;    // for messages
    std::vector<std::string> stalk;  // $STALK lines, without CR LF
    std::vector<std::string> nmea;   // standard sentences
    // Always built by Reference from datagrams, whether heard or produced, so both directions are
    // judged against the catalogue.
    Paths expected;
};

std::string Line(const std::string& sentence) {
    // Cuts a sentence at its first CR or LF, because the input to node carries one tab-separated
    // record per line.
    return sentence.substr(0, sentence.find_first_of("\r\n"));
}

// Generated datagrams: their $STALK, and the sentences the translation
// makes of them.
Case FromDatagrams(const std::string& kind, const std::vector<Bytes>& datagrams) {
    Case c;
    c.kind = kind;
    SeaTalkToNmea translation;
    std::vector<std::string> sentences;
    std::uint64_t at = kSecond;
    for (const Bytes& bytes : datagrams) {
        // Joins each datagram's hex with " | " for failure messages.
        c.what += (c.what.empty() ? "" : " | ") + HexBytes(bytes);
        c.stalk.push_back(Line(FormatStalk(bytes.data(), bytes.size())));
        // Pre-increment: the datagrams arrive 10 ms apart from 1.01 s on. That is well inside one
        // second, so a 10 and 11 pair forms one MWV and the GPS values stay current.
        translation.OnDatagram(bytes.data(), bytes.size(), at += 10000, sentences);
    }
    for (const std::string& sentence : sentences) c.nmea.push_back(Line(sentence));
    // The expectation comes from the datagrams themselves, not from the sentences made of them.
    c.expected = Reference(datagrams);
    return c;
}

// A generated sentence: the datagrams the translation makes of it, as $STALK.
Case FromSentence(const std::string& kind, const std::string& sentence) {
    // The sentence must translate. The datagrams it yields are both fed to SignalK as $STALK and
    // decoded by Reference for the expectation.
    Case c;
    c.kind = kind;
    c.what = sentence;
    c.nmea.push_back(Line(sentence));
    NmeaToSeaTalk translation;
    std::vector<TranslatedDatagram> out;
    std::vector<std::string> notes;
    const NmeaToSeaTalk::Result result = translation.OnSentence(c.nmea[0], kSecond, out, notes);
    // EXPECT, not ASSERT, so a sentence that does not translate still becomes a case. Its empty
    // expectation then fails in Judge.
    EXPECT_EQ(result.kind, NmeaToSeaTalk::Result::Kind::Translated) << sentence << ": " << result.reason;
    std::vector<Bytes> datagrams;
    for (const TranslatedDatagram& datagram : out) {
        c.stalk.push_back(Line(FormatStalk(datagram.bytes.data(), datagram.bytes.size())));
        datagrams.push_back(datagram.bytes);
    }
    c.expected = Reference(datagrams);
    return c;
}

// Years up to 2079: SignalK, like most readers of two-digit years, takes
// 80 to 99 as the last century.
class Generator {
public:
    // Inclusive at both ends, as uniform_int_distribution is. The engine has a fixed seed, so
    // every run makes the same cases.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool Bool() { return Int(0, 1) == 1; }
    std::string Name() {
        std::string name;
        // Four capital letters, used for waypoint names in 85 and RMB.
        for (int i = 0; i < 4; ++i) name += static_cast<char>('A' + Int(0, 25));
        return name;
    }

private:
    std::mt19937 m_random{20240317};
};

std::vector<Case> DatagramCases() {
    Generator g;
    std::vector<Case> cases;
    for (int i = 0; i < kCasesPerKind; ++i) {
        // Each value is a whole count of the datagram's step, divided down, so it lies on the
        // step. Here: depth up to 3000.0 ft in tenths.
        cases.push_back(FromDatagrams("00", {EncodeDatagram(Depth{g.Int(0, 30000) / 10.0})}));
        // Angle and speed share one case so the translation can pair them into one MWV.
        cases.push_back(FromDatagrams("10", {EncodeDatagram(ApparentWindAngle{g.Int(0, 719) / 2.0}),
                                             EncodeDatagram(ApparentWindSpeed{g.Int(0, 1279) / 10.0})}));
        cases.push_back(FromDatagrams("20", {EncodeDatagram(SpeedThroughWater{g.Int(0, 600) / 10.0})}));
        SpeedThroughWaterPrecise precise;
        precise.knots = g.Int(0, 6000) / 100.0;
        // Both speeds are set, though Reference maps only knots.
        precise.secondKnots = g.Int(0, 6000) / 100.0;
        cases.push_back(FromDatagrams("26", {EncodeDatagram(precise)}));
        cases.push_back(FromDatagrams("21", {EncodeDatagram(TripMileage{g.Int(0, 1000000) / 100.0})}));
        cases.push_back(FromDatagrams("22", {EncodeDatagram(TotalMileage{g.Int(0, 65535) / 10.0})}));
        cases.push_back(FromDatagrams("25", {EncodeDatagram(TotalAndTripLog{g.Int(0, 1000000) / 10.0, g.Int(0, 1000000) / 100.0})}));
        cases.push_back(FromDatagrams("27", {EncodeDatagram(WaterTemperature{g.Int(-100, 400) / 10.0})}));
        // Latitude and longitude share kind 50, each with a random hemisphere.
        cases.push_back(FromDatagrams(
            "50", {EncodeDatagram(Latitude{static_cast<unsigned>(g.Int(0, 89)), g.Int(0, 5999) / 100.0, g.Bool()}),
                   EncodeDatagram(Longitude{static_cast<unsigned>(g.Int(0, 179)), g.Int(0, 5999) / 100.0, g.Bool()})}));
        cases.push_back(FromDatagrams("52", {EncodeDatagram(SpeedOverGround{g.Int(0, 300) / 10.0}),
                                             EncodeDatagram(MagneticCourseOverGround{g.Int(0, 719) / 2.0})}));
        // Years stop at 2079 and days at 28, so every date is valid and is read in this century.
        cases.push_back(FromDatagrams(
            "54", {EncodeDatagram(GpsDate{static_cast<unsigned>(2000 + g.Int(0, 79)), static_cast<unsigned>(g.Int(1, 12)),
                                          static_cast<unsigned>(g.Int(1, 28))}),
                   EncodeDatagram(GpsTime{static_cast<unsigned>(g.Int(0, 23)), static_cast<unsigned>(g.Int(0, 59)),
                                          static_cast<unsigned>(g.Int(0, 59))})}));
        AutopilotStatus status;
        status.headingDegrees = static_cast<unsigned>(g.Int(0, 359));
        status.turningRight = g.Bool();
        status.rudderDegrees = g.Int(-30, 30);
        cases.push_back(FromDatagrams("84", {EncodeDatagram(status)}));
        cases.push_back(FromDatagrams("9C", {EncodeDatagram(HeadingAndRudder{static_cast<unsigned>(g.Int(0, 359)),
                                                                             g.Bool(), g.Int(-30, 30)})}));
        CompassHeading compass;
        compass.degrees = g.Int(0, 719) / 2.0;
        // The variation goes first, so the compass heading is translated with a variation known.
        cases.push_back(FromDatagrams("99", {EncodeDatagram(MagneticVariation{g.Int(-30, 30)}), EncodeDatagram(compass)}));
        NavigationToWaypoint route;
        route.crossTrackNauticalMiles = g.Int(0, 4095) / 100.0;
        route.steerRight = g.Bool();
        route.bearingDegrees = g.Int(0, 719) / 2.0;
        route.bearingTrue = g.Bool();
        // Either below 10 nm in hundredths, or 10 to 409.5 nm in tenths: the two resolutions the
        // step in Reference distinguishes.
        route.distanceNauticalMiles = g.Bool() ? g.Int(0, 999) / 100.0 : g.Int(100, 4095) / 10.0;
        cases.push_back(FromDatagrams("85", {EncodeDatagram(WaypointName{g.Name()}), EncodeDatagram(route)}));
    }
    return cases;
}

std::vector<Case> SentenceCases() {
    Generator g;
    std::vector<Case> cases;
    for (int i = 0; i < kCasesPerKind; ++i) {
        // Each builder call adds one field in order. An empty Text leaves a field empty, like
        // DPT's offset here.
        cases.push_back(FromSentence("00", SentenceBuilder("SD", "DPT").Number(g.Int(0, 99000) / 100.0, 2).Text("").Finish()));
        cases.push_back(FromSentence("10", SentenceBuilder("WI", "MWV")
                                               .Number(g.Int(0, 3599) / 10.0, 1)
                                               .Text("R")
                                               .Number(g.Int(0, 1279) / 10.0, 1)
                                               .Text("N")
                                               .Text("A")
                                               .Finish()));
        cases.push_back(FromSentence("20", SentenceBuilder("VW", "VHW")
                                               .Text("")
                                               .Text("T")
                                               .Text("")
                                               .Text("M")
                                               .Number(g.Int(0, 600) / 10.0, 1)
                                               .Text("N")
                                               .Text("")
                                               .Text("K")
                                               .Finish()));
        // Total log in tenths and trip in hundredths, matching the 25 datagram's steps.
        cases.push_back(FromSentence("25", SentenceBuilder("VW", "VLW")
                                               .Number(g.Int(0, 1000000) / 10.0, 1)
                                               .Text("N")
                                               .Number(g.Int(0, 1000000) / 100.0, 2)
                                               .Text("N")
                                               .Finish()));
        cases.push_back(FromSentence("27", SentenceBuilder("YX", "MTW").Number(g.Int(-100, 400) / 10.0, 1).Text("C").Finish()));
        const GeoAngle latitude{static_cast<unsigned>(g.Int(0, 89)), g.Int(0, 5999) / 100.0, g.Bool()};
        const GeoAngle longitude{static_cast<unsigned>(g.Int(0, 179)), g.Int(0, 5999) / 100.0, g.Bool()};
        // RMC with whole seconds and empty variation fields.
        cases.push_back(FromSentence(
            "50", SentenceBuilder("GP", "RMC")
                      .Time(UtcTime{static_cast<unsigned>(g.Int(0, 23)), static_cast<unsigned>(g.Int(0, 59)),
                                    static_cast<double>(g.Int(0, 59))})
                      .Text("A")
                      .Latitude(latitude, 2)
                      .Longitude(longitude, 2)
                      .Number(g.Int(0, 300) / 10.0, 1)
                      .Number(g.Int(0, 3599) / 10.0, 1)
                      .Date(UtcDate{static_cast<unsigned>(2000 + g.Int(0, 79)), static_cast<unsigned>(g.Int(1, 12)),
                                    static_cast<unsigned>(g.Int(1, 28))})
                      .Text("")
                      .Text("")
                      .Text("A")
                      .Finish()));
        // VTG with only a magnetic course, in half degrees, and a speed in knots.
        cases.push_back(FromSentence("53", SentenceBuilder("GP", "VTG")
                                               .Text("")
                                               .Text("T")
                                               .Number(g.Int(0, 719) / 2.0, 1)
                                               .Text("M")
                                               .Number(g.Int(0, 300) / 10.0, 1)
                                               .Text("N")
                                               .Text("")
                                               .Text("K")
                                               .Text("A")
                                               .Finish()));
        const bool right = g.Bool();
        // XTE and RMB are both judged as kind 85.
        cases.push_back(FromSentence("85", SentenceBuilder("EC", "XTE")
                                               .Text("A")
                                               .Text("A")
                                               .Number(g.Int(0, 4095) / 100.0, 2)
                                               .Text(right ? "R" : "L")
                                               .Text("N")
                                               .Text("A")
                                               .Finish()));
        // Written with two decimals below 10 nm and one otherwise, matching the two distance
        // resolutions.
        const double distance = g.Bool() ? g.Int(0, 999) / 100.0 : g.Int(100, 4095) / 10.0;
        // RMB positions carry three decimals of a minute; the fixed 5.2 fills the closing speed.
        cases.push_back(FromSentence("85", SentenceBuilder("EC", "RMB")
                                               .Text("A")
                                               .Number(g.Int(0, 4095) / 100.0, 2)
                                               .Text(g.Bool() ? "R" : "L")
                                               .Text(g.Name())
                                               .Text(g.Name())
                                               .Latitude(latitude, 3)
                                               .Longitude(longitude, 3)
                                               .Number(distance, distance < 10 ? 2 : 1)
                                               .Number(g.Int(0, 3599) / 10.0, 1)
                                               .Number(5.2, 1)
                                               .Text("V")
                                               .Text("A")
                                               .Finish()));
    }
    return cases;
}

bool Matches(const Expected& expected, const std::string& read) {
    // A string expectation is compared exactly, quotes included.
    if (!expected.text.empty()) return read == expected.text;
    char* end = nullptr;
    const double value = std::strtod(read.c_str(), &end);
    // A reading with no parsable number is a mismatch.
    if (end == read.c_str()) return false;
    double difference = std::fabs(value - expected.value);
    if (expected.angle) {
        // Wraps angle differences: an expected 359.9° read as 0.1° gives 359.8°, and the min with
        // 360° − 359.8° leaves 0.2°, within the 0.25° tolerance.
        difference = std::fmod(difference, 2 * kPi);
        difference = std::min(difference, 2 * kPi - difference);
    }
    // The 1e-9 keeps a value exactly half a step off from failing on rounding.
    return difference <= expected.tolerance + 1e-9;
}

// "id channel" -> path -> every value read for it, in order: a path that
// two sentences carry (DPT and DBT) is held to the reference in each.
using Readings = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Every case's lines through SignalK's parser, in one run of node.
Readings ReadWithSignalK(const std::vector<Case>& cases) {
    // A unique temporary file holds the input. Only its name is used after this, and node reads it
    // on standard input.
    char inputPath[] = "/tmp/vantrell-judge-XXXXXX";
    const int fd = ::mkstemp(inputPath);
    EXPECT_GE(fd, 0);
    ::close(fd);
    {
        // The stream closes at the end of this block, before node reads the file.
        std::ofstream input(inputPath);
        for (std::size_t id = 0; id < cases.size(); ++id) {
            // Each record is "id, tab, channel, tab, line", so the output can be sorted back to
            // its case and channel.
            for (const std::string& line : cases[id].stalk) input << id << "\tstalk\t" << line << "\n";
            for (const std::string& line : cases[id].nmea) input << id << "\tnmea\t" << line << "\n";
        }
    }
    // Each argument is wrapped in single quotes. NODE_PROGRAM, JUDGE_SCRIPT and SIGNALK_PARSER_DIR
    // come from the build.
    const std::string command = std::string("'") + NODE_PROGRAM + "' '" + JUDGE_SCRIPT + "' '" + SIGNALK_PARSER_DIR +
                                "' < " + inputPath;
    Readings readings;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe != nullptr) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::istringstream fields(line);
            std::string id, channel, path, value;
            // Each output line is id, channel, path and value, separated by tabs, with the value
            // taking the rest of the line. A line with fewer fields is ignored.
            if (!std::getline(fields, id, '\t') || !std::getline(fields, channel, '\t') ||
                !std::getline(fields, path, '\t') || !std::getline(fields, value)) {
                continue;
            }
            // The key is "id channel", the same form Judge looks up. Paths pass through Canonical
            // so both names of one quantity land together.
            readings[id + " " + channel][Canonical(path)].push_back(value);
        }
        // A nonzero status from pclose means node failed; the readings gathered so far are still
        // returned.
        EXPECT_EQ(::pclose(pipe), 0) << "node failed: " << command;
    }
    ::unlink(inputPath);
    return readings;
}

class SignalKJudge : public testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        // A missing node or parser fails the test under CI and skips it elsewhere.
        if (std::string(NODE_PROGRAM).empty()) {
            missing = "no node found when configuring: run scripts/setup.sh";
        } else if (::access((std::string(SIGNALK_PARSER_DIR) + "/package.json").c_str(), R_OK) != 0) {
            missing = std::string("SignalK's parser is not installed in ") + SIGNALK_PARSER_DIR +
                      ": run scripts/setup-peers.sh";
        }
        if (missing.empty()) return;
        // CI installs the peers; a skip there would hide a broken install.
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    // Holds each case's sentences, and its datagrams where SignalK agrees
    // with the reference, to what the reference says they hold.
    static void Judge(const std::vector<Case>& cases) {
        // Reads every case in one node run, then checks each case's expected paths, first against
        // the sentence readings, then against the $STALK readings.
        const Readings readings = ReadWithSignalK(cases);
        std::set<std::string> disagreements;
        for (std::size_t id = 0; id < cases.size(); ++id) {
            const Case& c = cases[id];
            SCOPED_TRACE(c.what);
            const auto nmea = readings.find(std::to_string(id) + " nmea");
            const auto stalk = readings.find(std::to_string(id) + " stalk");
            // ASSERT returns from Judge, so a case SignalK read nothing from ends the judging of
            // all later cases.
            ASSERT_NE(nmea, readings.end()) << "SignalK read nothing from the sentences";
            // A case with nothing to expect would otherwise pass without checking anything.
            ASSERT_FALSE(c.expected.empty());
            for (const auto& [path, expected] : c.expected) {
                // Only used in failure messages.
                const std::string reference = expected.text.empty() ? std::to_string(expected.value) : expected.text;
                const auto read = nmea->second.find(path);
                if (read == nmea->second.end()) {
                    ADD_FAILURE() << path << ": not in what SignalK read from the sentences";
                } else {
                    // Every value read is checked, so a path carried by two sentences must match
                    // in each of them.
                    for (const std::string& value : read->second) {
                        EXPECT_TRUE(Matches(expected, value))
                            << path << ": SignalK reads " << value << " from the sentences, the reference " << reference;
                    }
                }
                // A missing $STALK reading is no failure; only a wrong one counts.
                if (stalk == readings.end()) continue;
                const auto raw = stalk->second.find(path);
                if (raw == stalk->second.end()) continue;
                for (const std::string& value : raw->second) {
                    if (Matches(expected, value)) continue;
                    // Same "kind path" form as the entries of kKnownDisagreements.
                    const std::string disagreement = c.kind + " " + path;
                    disagreements.insert(disagreement);
                    EXPECT_EQ(kKnownDisagreements.count(disagreement), 1u)
                        << "SignalK reads " << value << " for " << path << " from $STALK, the reference " << reference;
                }
            }
            // The script reports a parse failure under the path "!error", on either channel.
            for (const char* channel : {" nmea", " stalk"}) {
                const auto errors = readings.find(std::to_string(id) + channel);
                if (errors == readings.end()) continue;
                const auto error = errors->second.find("!error");
                EXPECT_EQ(error, errors->second.end()) << channel << ": " << error->second.front();
            }
        }
        // Lists the known disagreements that actually occurred, as information in the test output.
        for (const std::string& disagreement : disagreements) {
            std::printf("SignalK disagrees with the reference on %s (tested against the reference)\n",
                        disagreement.c_str());
        }
    }
};

// Datagrams made by the catalogue: SignalK must read from the translated sentences what the
// datagrams hold.
TEST_F(SignalKJudge, SentencesMadeOfDatagramsReadAsTheDatagramsDo) { Judge(DatagramCases()); }

// Sentences made by the builder: their translated datagrams must hold what SignalK reads from the
// sentences.
TEST_F(SignalKJudge, DatagramsMadeOfSentencesReadAsTheSentencesDo) { Judge(SentenceCases()); }

}  // namespace
}  // namespace vantrell
