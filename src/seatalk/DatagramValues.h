// SPDX-License-Identifier: GPL-3.0-or-later
// What the SeaTalk datagrams that carry values hold, as typed values in
// stated units, and the datagram bytes for such values: the one place that
// knows their layouts. The monitor's descriptions, both directions of the
// translation to and from NMEA 0183 and the sender's dry run all read and
// write datagrams through these functions.
//
// The layouts are those of the public description of SeaTalk that was
// worked out by watching the bus (Thomas Knauf's technical reference).
// Where its words, its formula or its worked example disagree, or another
// reference reads a layout differently, the choice is said beside the code
// in DatagramValues.cpp. Every value keeps the resolution its datagram has:
// Resolution() says it, so a translation can write as many decimals as
// the datagram carries and no more.
//
//   std::optional<DatagramValue> value = DecodeDatagram(bytes, count);
//   if (value) if (const auto* depth = std::get_if<Depth>(&*value)) ... depth->feet
//   std::vector<std::uint8_t> bytes = EncodeDatagram(Depth{12.3});  // 00 02 00 7B 00
//
// A datagram of another length, of a command with no typed values (an
// equipment ID, a version string), or with a value the reference gives no
// meaning for (a lamp intensity of 5, units 07) decodes to nullopt.
// Encoding rounds each value to the datagram's resolution and clamps it to
// what the bytes can hold (FitsDatagram says beforehand whether a value
// fits, for a caller that must refuse rather than clamp). No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrell {

// 00: depth below the transducer, in tenths of a foot.
struct Depth {
    double feet = 0;
    bool anchorAlarm = false;
    bool metricDisplay = false;  // the instrument shows metres (or fathoms, after 65)
    bool transducerDefective = false;
    bool deepAlarm = false;
    bool shallowAlarm = false;
};

// 10: apparent wind angle, half degrees clockwise from the bow, 0 to 359.5.
struct ApparentWindAngle {
    double degrees = 0;
};

// 11: apparent wind speed, tenths of a knot (0 to 127.9).
struct ApparentWindSpeed {
    double knots = 0;
    bool displayInMetresPerSecond = false;
};

// 20: speed through water, tenths of a knot.
struct SpeedThroughWater {
    double knots = 0;
};

// 21: trip mileage, hundredths of a nautical mile (20 bits).
struct TripMileage {
    double nauticalMiles = 0;
};

// 22: total mileage, tenths of a nautical mile (16 bits).
struct TotalMileage {
    double nauticalMiles = 0;
};

// 23: water temperature from an ST50, whole degrees in both scales.
struct WaterTemperatureWhole {
    int celsius = 0;
    int fahrenheit = 0;
    bool sensorDefective = false;
};

// 25: total and trip log together.
struct TotalAndTripLog {
    double totalNauticalMiles = 0;  // tenths, 20 bits
    double tripNauticalMiles = 0;   // hundredths, 20 bits
};

// 26: speed through water in hundredths of a knot, with a second value.
struct SpeedThroughWaterPrecise {
    double knots = 0;
    bool valid = true;
    double secondKnots = 0;         // the average speed, or sensor 2's
    bool secondIsSensor2 = false;
    bool averageStopped = false;
    bool displayInMph = false;
};

// 27: water temperature, tenths of a degree Celsius.
struct WaterTemperature {
    double celsius = 0;
};

// 50 and 51: latitude and longitude, degrees and hundredths of a minute.
struct Latitude {
    unsigned degrees = 0;
    double minutes = 0;
    bool south = false;
};
struct Longitude {
    unsigned degrees = 0;
    double minutes = 0;
    bool east = false;
};

// 52: speed over ground, tenths of a knot.
struct SpeedOverGround {
    double knots = 0;
};

// 53: course over ground, magnetic, in half degrees.
struct MagneticCourseOverGround {
    double degrees = 0;
};

// 54: time of day, UTC, whole seconds.
struct GpsTime {
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// 56: date, UTC; two digits of year on the bus, taken as this century.
struct GpsDate {
    unsigned year = 2000;
    unsigned month = 1;
    unsigned day = 1;
};

// 57: satellites in use and horizontal dilution of position.
struct SatelliteInfo {
    unsigned satellites = 0;
    unsigned horizontalDilution = 0;
};

// 58: position, unfiltered, degrees and thousandths of a minute.
struct RawPosition {
    Latitude latitude;   // minutes in thousandths here
    Longitude longitude;
};

// 82: the target waypoint's name, its last four characters, upper case.
struct WaypointName {
    std::string name;  // four characters from '0' to 'o' (0x30 to 0x6F)
};

enum class PilotMode : std::uint8_t { Standby, Auto, WindVane, Track };

// 84: compass heading, autopilot course, mode, alarms and rudder.
struct AutopilotStatus {
    unsigned headingDegrees = 0;   // whole degrees
    bool turningRight = false;
    double courseDegrees = 0;      // half degrees
    PilotMode mode = PilotMode::Standby;
    bool offCourseAlarm = false;
    bool windShiftAlarm = false;
    int rudderDegrees = 0;         // positive: to starboard
    std::uint8_t displayFlags = 0; // SS, as sent
    std::uint8_t computer = 0;     // TT, as sent
};

// 85: navigation to the waypoint. Each value is there only when its flag
// says so.
struct NavigationToWaypoint {
    std::optional<double> crossTrackNauticalMiles;  // hundredths, up to 40.95
    bool steerRight = false;
    std::optional<double> bearingDegrees;           // half degrees
    bool bearingTrue = false;                       // otherwise magnetic
    std::optional<double> distanceNauticalMiles;    // hundredths below 10, tenths above
};

// 86: a keystroke, from a source (the high nibble of the attribute).
struct Keystroke {
    unsigned source = 1;  // 1: a remote control; 0: an ST1000+/ST2000+; 2: an ST4000+/ST600R
    std::uint8_t key = 0;
};

// 89: compass heading from an ST40, half degrees, with a locked course.
struct CompassHeading {
    double degrees = 0;
    bool locked = false;
    double lockedCourseDegrees = 0;  // half degrees
};

// 99: magnetic variation, whole degrees, east positive.
struct MagneticVariation {
    int degreesEast = 0;
};

// 9C: compass heading (whole degrees) and rudder.
struct HeadingAndRudder {
    unsigned headingDegrees = 0;
    bool turningRight = false;
    int rudderDegrees = 0;
};

// 05: an engine's speed and its propeller's pitch.
struct EngineRpmAndPitch {
    unsigned engine = 0;  // 0: the only one, 1: starboard, 2: port
    int rpm = 0;          // signed, whole revolutions a minute
    int pitchPercent = 0;
};

// 24: the units the instruments show mileage and speed in.
enum class DisplayUnits : std::uint8_t { NauticalMilesAndKnots, StatuteMilesAndMph, KilometresAndKmh };
struct MileageAndSpeedUnits {
    DisplayUnits units = DisplayUnits::NauticalMilesAndKnots;
};

// 30: the instruments' lamp intensity, 0 (off) to 3.
struct LampIntensity {
    unsigned level = 0;
};

// 59: a count-down (or up) timer, up to 9:59:59.
struct CountdownTimer {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned mode = 0;  // the high nibble of XH: 0 up, 4 down, 8 down and start
};

// 66: the wind alarms raised, as flags (1 angle low, 2 angle high, 4 speed
// low, 8 speed high) for the apparent and the true wind.
struct WindAlarm {
    unsigned apparent = 0;
    unsigned trueWind = 0;
};

// 87: the pilot's response level (1 automatic deadband, 2 minimum deadband).
struct ResponseLevel {
    unsigned level = 1;
};

// 88: a pilot's parameter as the course computer reports it.
struct AutopilotParameter {
    unsigned parameter = 0;
    unsigned value = 0;
    unsigned maximum = 0;
    unsigned minimum = 0;
};

// 91: the pilot's rudder gain.
struct RudderGain {
    unsigned gain = 0;
};

// 92: a pilot's parameter set to a value.
struct SetAutopilotParameter {
    unsigned parameter = 0;
    unsigned value = 0;
};

// A2: arrival at a waypoint, with its name's four characters as sent.
struct WaypointArrival {
    bool perpendicularPassed = false;
    bool circleEntered = false;
    std::string name;
};

using DatagramValue =
    std::variant<Depth, ApparentWindAngle, ApparentWindSpeed, SpeedThroughWater, TripMileage, TotalMileage,
                 WaterTemperatureWhole, TotalAndTripLog, SpeedThroughWaterPrecise, WaterTemperature, Latitude,
                 Longitude, SpeedOverGround, MagneticCourseOverGround, GpsTime, GpsDate, SatelliteInfo,
                 RawPosition, WaypointName, AutopilotStatus, NavigationToWaypoint, Keystroke, CompassHeading,
                 MagneticVariation, HeadingAndRudder, EngineRpmAndPitch, MileageAndSpeedUnits, LampIntensity,
                 CountdownTimer, WindAlarm, ResponseLevel, AutopilotParameter, RudderGain, SetAutopilotParameter,
                 WaypointArrival>;

// The values of bytes[0..count), or nullopt when its command carries none
// this knows or its length is not the command's.
std::optional<DatagramValue> DecodeDatagram(const std::uint8_t* bytes, std::size_t count);

// The datagram for value: rounded to its resolution, clamped to its range.
std::vector<std::uint8_t> EncodeDatagram(const DatagramValue& value);

// The command byte value's datagram has.
std::uint8_t CommandOf(const DatagramValue& value);

// True when value fits its datagram without clamping (a depth below
// 6553.5 ft, a cross-track error up to 40.95 nm, ...); otherwise false
// with why ("a depth of 7000.0 ft is more than the 6553.5 ft datagram 00
// can carry").
bool FitsDatagram(const DatagramValue& value, std::string& why);

// The four characters 82 carries for a waypoint called name: the last four
// of name's characters that 82 can carry, upper case, '0'-padded at the end
// (the padding SignalK's and other decoders strip). Characters 82 cannot
// carry (blanks, '-', anything outside '0' to 'o') are left out.
std::string WaypointNameFor(const std::string& name);

}  // namespace vantrell
