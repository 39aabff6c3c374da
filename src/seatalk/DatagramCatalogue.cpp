// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramCatalogue.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <variant>

#include "DatagramText.h"
#include "DatagramValues.h"

namespace vantrell {

namespace {

constexpr std::uint16_t Len(std::size_t length) { return static_cast<std::uint16_t>(1u << (length - 3)); }

const DatagramKind kKinds[] = {
    {0x00, "depth", Len(5)},
    {0x01, "equipment ID", Len(8)},
    {0x05, "engine RPM and pitch", Len(6)},
    {0x10, "apparent wind angle", Len(4)},
    {0x11, "apparent wind speed", Len(4)},
    {0x20, "speed through water", Len(4)},
    {0x21, "trip", Len(5)},
    {0x22, "log", Len(5)},
    {0x23, "water temperature", Len(4)},
    {0x24, "display units for mileage and speed", Len(5)},
    {0x25, "log and trip", Len(7)},
    {0x26, "speed through water", Len(7)},
    {0x27, "water temperature", Len(4)},
    {0x30, "lamp intensity", Len(3)},
    {0x36, "cancel man overboard", Len(3)},
    {0x38, "codelock data", Len(4)},
    {0x50, "latitude", Len(5)},
    {0x51, "longitude", Len(5)},
    {0x52, "speed over ground", Len(4)},
    {0x53, "course over ground", Len(3)},
    {0x54, "time", Len(4)},
    {0x55, "track keystroke on a GPS", Len(4)},
    {0x56, "date", Len(4)},
    {0x57, "satellites", Len(3)},
    {0x58, "position", Len(8)},
    {0x59, "count-down timer", Len(5)},
    {0x61, "E-80 start-up", Len(6)},
    {0x65, "depth in fathoms", Len(3)},
    {0x66, "wind alarm", Len(3)},
    {0x68, "alarm acknowledged", Len(4)},
    {0x6C, "second equipment ID", Len(8)},
    {0x6E, "man overboard", Len(10)},
    {0x70, "ST60 remote control keystroke", Len(3)},
    {0x80, "lamp intensity", Len(3)},
    {0x81, "course computer in setup", static_cast<std::uint16_t>(Len(3) | Len(4))},
    {0x82, "target waypoint name", Len(8)},
    {0x83, "course computer status", Len(10)},
    {0x84, "autopilot status", Len(9)},
    {0x85, "navigation to waypoint", Len(9)},
    {0x86, "keystroke", Len(4)},
    {0x87, "response level", Len(3)},
    {0x88, "autopilot parameter", Len(6)},
    {0x89, "compass heading", Len(5)},
    {0x90, "device identification", Len(3)},
    {0x91, "rudder gain", Len(3)},
    {0x92, "set autopilot parameter", Len(5)},
    {0x93, "enter autopilot setup", Len(3)},
    {0x95, "autopilot status while setting a value", Len(9)},
    {0x99, "magnetic variation", Len(3)},
    {0x9A, "version string", Len(12)},
    {0x9C, "compass heading and rudder", Len(4)},
    {0x9E, "waypoint definition", Len(15)},
    {0xA1, "destination waypoint", Len(16)},
    {0xA2, "arrival", Len(7)},
    {0xA4, "device query", static_cast<std::uint16_t>(Len(5) | Len(9))},
    {0xA5, "GPS and DGPS fix", static_cast<std::uint16_t>(Len(4) | Len(7) | Len(8) | Len(10) | Len(11) | Len(15))},
    {0xA7, "unknown meaning (A7)", Len(12)},
    {0xA8, "guard alarm on", Len(6)},
    {0xAB, "guard alarm off", Len(6)},
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length)
                                                                                 : sizeof buffer - 1);
}

// Angles come in whole or half degrees; a whole one prints without ".0".
std::string Degrees(double degrees) {
    const long halves = static_cast<long>(degrees * 2 + (degrees < 0 ? -0.5 : 0.5));
    return halves % 2 == 0 ? Format("%ld deg", halves / 2) : Format("%.1f deg", static_cast<double>(halves) / 2);
}

std::string Rudder(int degrees) {
    if (degrees == 0) return "rudder amidships";
    return Format("rudder %d deg %s", degrees < 0 ? -degrees : degrees, degrees < 0 ? "port" : "starboard");
}

std::string LatLon(unsigned degrees, double minutes, char hemisphere, int decimals) {
    return Format("%u deg %0*.*f' %c", degrees, decimals + 3, decimals, minutes, hemisphere);
}

std::string Keystroke(const std::uint8_t* b) {
    const unsigned source = b[1] >> 4;
    std::string text = source == 1   ? "keystroke from a remote control: "
                       : source == 0 ? "keystroke from an ST1000+ or ST2000+ autopilot: "
                       : source == 2 ? "keystroke from an ST4000+ or ST600R autopilot: "
                                     : Format("keystroke from source %u: ", source);
    const char* key = AutopilotKeyName(b[2]);
    text += key != nullptr ? key : Format("key code %02X", b[2]);
    const std::uint8_t check = static_cast<std::uint8_t>(~b[2]);
    if (b[3] != check) text += Format(" (check byte %02X, should be %02X)", b[3], check);
    return text;
}

const char* ModeName(PilotMode mode) {
    switch (mode) {
        case PilotMode::Track: return "track";
        case PilotMode::WindVane: return "wind vane";
        case PilotMode::Auto: return "auto";
        case PilotMode::Standby: break;
    }
    return "standby";
}

// What the typed values say. Each function is for one kind of value.
struct Words {
    const std::uint8_t* b;

    std::string operator()(const Depth& v) const {
        std::string text = Format("depth %.1f ft (%.2f m)", v.feet, v.feet * 0.3048);
        if (v.anchorAlarm) text += ", anchor alarm";
        if (v.transducerDefective) text += ", transducer defective";
        if (v.deepAlarm) text += ", deep alarm";
        if (v.shallowAlarm) text += ", shallow alarm";
        return text;
    }
    std::string operator()(const ApparentWindAngle& v) const {
        const double angle = v.degrees;
        if (angle == 0) return "apparent wind angle 0 deg (ahead)";
        if (angle == 180) return "apparent wind angle 180 deg (astern)";
        if (angle < 180) return "apparent wind angle " + Degrees(angle) + " starboard";
        if (angle < 360) return "apparent wind angle " + Degrees(360 - angle) + " port";
        return "apparent wind angle " + Degrees(angle) + " (out of range)";
    }
    std::string operator()(const ApparentWindSpeed& v) const {
        return Format("apparent wind speed %.1f kn%s", v.knots, v.displayInMetresPerSecond ? " (shown in m/s)" : "");
    }
    std::string operator()(const SpeedThroughWater& v) const { return Format("speed through water %.1f kn", v.knots); }
    std::string operator()(const TripMileage& v) const { return Format("trip %.2f nm", v.nauticalMiles); }
    std::string operator()(const TotalMileage& v) const { return Format("log %.1f nm", v.nauticalMiles); }
    std::string operator()(const WaterTemperatureWhole& v) const {
        if (v.sensorDefective) return "water temperature sensor defective";
        return Format("water temperature %d C (%d F)", v.celsius, v.fahrenheit);
    }
    std::string operator()(const TotalAndTripLog& v) const {
        return Format("log %.1f nm, trip %.2f nm", v.totalNauticalMiles, v.tripNauticalMiles);
    }
    std::string operator()(const SpeedThroughWaterPrecise& v) const {
        std::string text = Format("speed through water %.2f kn", v.knots);
        if (!v.valid) text += " (not valid)";
        text += Format(", %s %.2f kn", v.secondIsSensor2 ? "sensor 2" : "average", v.secondKnots);
        return text;
    }
    std::string operator()(const WaterTemperature& v) const { return Format("water temperature %.1f C", v.celsius); }
    std::string operator()(const Latitude& v) const {
        return "latitude " + LatLon(v.degrees, v.minutes, v.south ? 'S' : 'N', 2);
    }
    std::string operator()(const Longitude& v) const {
        return "longitude " + LatLon(v.degrees, v.minutes, v.east ? 'E' : 'W', 2);
    }
    std::string operator()(const SpeedOverGround& v) const { return Format("speed over ground %.1f kn", v.knots); }
    std::string operator()(const MagneticCourseOverGround& v) const {
        return "course over ground " + Degrees(v.degrees) + " magnetic";
    }
    std::string operator()(const GpsTime& v) const { return Format("time %02u:%02u:%02u UTC", v.hour, v.minute, v.second); }
    std::string operator()(const GpsDate& v) const { return Format("date %u-%02u-%02u", v.year, v.month, v.day); }
    std::string operator()(const SatelliteInfo& v) const {
        return Format("%u satellites, horizontal dilution %u", v.satellites, v.horizontalDilution);
    }
    std::string operator()(const RawPosition& v) const {
        return "position " + LatLon(v.latitude.degrees, v.latitude.minutes, v.latitude.south ? 'S' : 'N', 3) + ", " +
               LatLon(v.longitude.degrees, v.longitude.minutes, v.longitude.east ? 'E' : 'W', 3);
    }
    std::string operator()(const WaypointName& v) const {
        std::string text = "target waypoint " + v.name;
        if (b[3] != static_cast<std::uint8_t>(~b[2]) || b[5] != static_cast<std::uint8_t>(~b[4]) ||
            b[7] != static_cast<std::uint8_t>(~b[6])) {
            text += " (check bytes wrong)";
        }
        return text;
    }
    std::string operator()(const AutopilotStatus& v) const {
        std::string text = Format("autopilot %s, heading %u deg", ModeName(v.mode), v.headingDegrees);
        if (v.mode != PilotMode::Standby) text += ", course " + Degrees(v.courseDegrees);
        text += ", " + Rudder(v.rudderDegrees);
        if (v.offCourseAlarm) text += ", off course alarm";
        if (v.windShiftAlarm) text += ", wind shift alarm";
        return text;
    }
    std::string operator()(const NavigationToWaypoint& v) const {
        std::string text = "to waypoint:";
        const char* sep = " ";
        if (v.crossTrackNauticalMiles) {
            text += Format("%scross-track error %.2f nm, steer %s", sep, *v.crossTrackNauticalMiles,
                           v.steerRight ? "right" : "left");
            sep = ", ";
        }
        if (v.bearingDegrees) {
            text += sep + ("bearing " + Degrees(*v.bearingDegrees)) + (v.bearingTrue ? " true" : " magnetic");
            sep = ", ";
        }
        if (v.distanceNauticalMiles) {
            text += Format((b[6] & 0x10) ? "%sdistance %.2f nm" : "%sdistance %.1f nm", sep, *v.distanceNauticalMiles);
            sep = ", ";
        }
        if (*sep == ' ') text += " no values";
        return text;
    }
    std::string operator()(const vantrell::Keystroke&) const { return Keystroke(b); }
    std::string operator()(const CompassHeading& v) const {
        std::string text = "compass heading " + Degrees(v.degrees);
        if (v.locked) text += ", locked steering " + Degrees(v.lockedCourseDegrees);
        return text;
    }
    std::string operator()(const MagneticVariation& v) const {
        if (v.degreesEast == 0) return "magnetic variation 0 deg";
        return Format("magnetic variation %d deg %s", v.degreesEast < 0 ? -v.degreesEast : v.degreesEast,
                      v.degreesEast < 0 ? "W" : "E");
    }
    std::string operator()(const HeadingAndRudder& v) const {
        return Format("compass heading %u deg, ", v.headingDegrees) + Rudder(v.rudderDegrees);
    }
    std::string operator()(const EngineRpmAndPitch& v) const {
        static const char* const kEngines[] = {"", " (starboard)", " (port)"};
        return Format("engine %d RPM, pitch %d%%%s", v.rpm, v.pitchPercent, kEngines[v.engine % 3]);
    }
    std::string operator()(const MileageAndSpeedUnits& v) const {
        switch (v.units) {
            case DisplayUnits::StatuteMilesAndMph: return "mileage and speed in statute miles and mph";
            case DisplayUnits::KilometresAndKmh: return "mileage and speed in kilometres and km/h";
            case DisplayUnits::NauticalMilesAndKnots: break;
        }
        return "mileage and speed in nautical miles and knots";
    }
    std::string operator()(const LampIntensity& v) const {
        return v.level == 0 ? "lamp intensity L0 (off)" : Format("lamp intensity L%u", v.level);
    }
    std::string operator()(const CountdownTimer& v) const {
        return Format("count-down timer %u:%02u:%02u", v.hours, v.minutes, v.seconds);
    }
    std::string operator()(const WindAlarm& v) const {
        if (v.apparent == 0 && v.trueWind == 0) return "wind alarm off";
        return Format("wind alarm: apparent %X, true %X", v.apparent, v.trueWind);
    }
    std::string operator()(const ResponseLevel& v) const {
        if (v.level == 1) return "response level 1 (automatic deadband)";
        if (v.level == 2) return "response level 2 (minimum deadband)";
        return Format("response level %u", v.level);
    }
    std::string operator()(const AutopilotParameter& v) const {
        return Format("autopilot parameter %u: %u (from %u to %u)", v.parameter, v.value, v.minimum, v.maximum);
    }
    std::string operator()(const RudderGain& v) const { return Format("rudder gain %u", v.gain); }
    std::string operator()(const SetAutopilotParameter& v) const {
        return Format("set autopilot parameter %u to %u", v.parameter, v.value);
    }
    std::string operator()(const WaypointArrival& v) const {
        std::string name;
        for (const char c : v.name) name += (c >= 0x20 && c < 0x7F) ? c : '?';
        std::string text = "arrival at waypoint " + name;
        if (v.circleEntered) text += ", arrival circle entered";
        if (v.perpendicularPassed) text += ", perpendicular passed";
        return text;
    }
};

std::string DataBytes(const DatagramKind& kind, const std::uint8_t* b, std::size_t count) {
    return std::string(kind.name) + ": " + HexBytes(b + 2, count - 2);
}

const char* LampLevel(std::uint8_t x) {
    switch (x & 0x0F) {
        case 0x0: return "L0 (off)";
        case 0x4: return "L1";
        case 0x8: return "L2";
        case 0xC: return "L3";
        default: return nullptr;
    }
}

// The commands without typed values, as far as the reference says what
// their bytes hold.
std::string Untyped(const DatagramKind& kind, const std::uint8_t* b, std::size_t count) {
    switch (b[0]) {
        case 0x80:
            if (const char* level = LampLevel(b[2])) return std::string("lamp intensity ") + level;
            break;
        case 0x36:
            return "cancel man overboard";
        case 0x65:
            return "depth shown in fathoms";
        case 0x6E:
            return "man overboard";
        case 0x93:
            return "enter autopilot setup";
        default:
            break;
    }
    return DataBytes(kind, b, count);
}

std::string LengthList(const DatagramKind& kind) {
    std::string text;
    unsigned n = 0;
    for (std::size_t length = 3; length <= 18; ++length) {
        if (!kind.HasLength(length)) continue;
        if (n++ > 0) text += " or ";
        text += std::to_string(length);
    }
    return text;
}

struct Key {
    std::uint8_t code;
    const char* name;
};

const Key kKeys[] = {
    {0x01, "auto"},
    {0x02, "standby"},
    {0x03, "track"},
    {0x04, "disp"},
    {0x05, "-1"},
    {0x06, "-10"},
    {0x07, "+1"},
    {0x08, "+10"},
    {0x09, "-1 (response or rudder gain)"},
    {0x0A, "+1 (response or rudder gain)"},
    {0x20, "+1 and -1"},
    {0x21, "-1 and -10 (port tack)"},
    {0x22, "+1 and +10 (starboard tack)"},
    {0x23, "standby and auto (wind mode)"},
    {0x28, "+10 and -10"},
    {0x2E, "+1 and -1 (response display)"},
    {0x41, "auto held over 1 s"},
    {0x42, "standby held over 1 s"},
    {0x43, "track held over 1 s"},
    {0x44, "disp held over 1 s"},
    {0x45, "-1 held over 1 s"},
    {0x46, "-10 held over 1 s"},
    {0x47, "+1 held over 1 s"},
    {0x48, "+10 held over 1 s"},
    {0x60, "+1 and -1 held over 1 s"},
    {0x61, "-1 and -10 held over 1 s"},
    {0x62, "+1 and +10 held over 1 s"},
    {0x63, "standby and auto held over 1 s (previous wind angle)"},
    {0x64, "+10 and -10 held over 1 s"},
    {0x68, "+10 and -10 held over 1 s"},
    {0x6E, "+1 and -1 held over 1 s (rudder gain display)"},
    {0x80, "-1 repeating"},
    {0x81, "+1 repeating"},
    {0x82, "-10 repeating"},
    {0x83, "+10 repeating"},
    {0x84, "+1, -1, +10 or -10 released"},
};

}  // namespace

const DatagramKind* FindDatagramKind(std::uint8_t command) {
    for (const DatagramKind& kind : kKinds) {
        if (kind.command == command) return &kind;
    }
    return nullptr;
}

const DatagramKind* DatagramKindsBegin() { return std::begin(kKinds); }
const DatagramKind* DatagramKindsEnd() { return std::end(kKinds); }

const char* AutopilotKeyName(std::uint8_t code) {
    for (const Key& key : kKeys) {
        if (key.code == code) return key.name;
    }
    return nullptr;
}

std::string DescribeDatagram(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return "empty datagram";
    const DatagramKind* kind = FindDatagramKind(bytes[0]);
    if (kind == nullptr) return Format("unknown datagram %02X", bytes[0]);
    if (!kind->HasLength(count)) {
        return Format("%s, but %zu bytes long where %s were expected", kind->name, count, LengthList(*kind).c_str());
    }
    if (const std::optional<DatagramValue> value = DecodeDatagram(bytes, count)) {
        return std::visit(Words{bytes}, *value);
    }
    return Untyped(*kind, bytes, count);
}

}  // namespace vantrell
