// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramValues.h"

#include <cmath>
#include <cstdio>

#include "Datagram.h"

namespace vantrell {

namespace {

// Little-endian, low byte first, as most values on the bus are stored.
unsigned Word(std::uint8_t low, std::uint8_t high) { return low | static_cast<unsigned>(high) << 8; }

// Low and High split a word back into the little-endian byte pair that Word joins.
std::uint8_t Low(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t High(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

// value / step rounded to a whole count, clamped to [0, max].
unsigned Steps(double value, double step, unsigned max) {
    // Example: Steps(12.34, 0.1, 0xFFFF) rounds 123.4 to 123. A negative value clamps to 0, and
    // anything past max is sent as max.
    const double steps = std::round(value / step);
    if (!(steps > 0)) return 0;  // NaN too
    return steps >= max ? max : static_cast<unsigned>(steps);
}

// Same as Steps for signed fields: rounded, clamped to [min, max], and NaN gives 0. For example,
// -12.0 C at 0.1 per step is -120 and clamps to a min of -100.
int SignedSteps(double value, double step, int min, int max) {
    const double steps = std::round(value / step);
    if (std::isnan(steps)) return 0;
    if (steps <= min) return min;
    return steps >= max ? max : static_cast<int>(steps);
}

// An angle in half degrees, 0 to 719.
unsigned HalfDegrees(double degrees) {
    double halves = std::round(degrees * 2);
    if (std::isnan(halves)) return 0;
    // Wraps to one turn. Example: -1 degree is -2 halves; fmod keeps it at -2, and adding 720
    // gives 718, which is 359 degrees.
    halves = std::fmod(halves, 720.0);
    if (halves < 0) halves += 720.0;
    return static_cast<unsigned>(halves) % 720;
}

// 53 and 89: (U & 3) * 90 + (VW & 0x3F) * 2 + (U & 0xC) / 8. The
// reference's words give the two high bits of U divided by two; its
// formula (U & 0xC) / 8 says the same, 0 to 1.5 degrees on top of a
// 2-degree step.
double HalfDegreeHeading(unsigned u, std::uint8_t vw) { return (u & 0x3) * 90.0 + (vw & 0x3F) * 2.0 + ((u >> 2) & 0x3) / 2.0; }

void EncodeHalfDegreeHeading(double degrees, unsigned& u, unsigned& steps) {
    const unsigned halves = HalfDegrees(degrees);
    const unsigned rest = halves % 180;
    u = halves / 180 | (rest % 4) << 2;
    steps = rest / 4;
}

// 84 and 9C: (U & 3) * 90 + (VW & 0x3F) * 2 + the number of bits set in
// U's two high bits, of which the top one is also the turning direction
// (set: the heading increases). The reference gives this formula since its
// revision 3.09; SignalK's decoder reads the extra degree as (U & 1 ? 2 :
// 1) whenever a high bit is set, which disagrees for most headings. The
// reference is taken.
unsigned WholeHeading(unsigned u, std::uint8_t vw) {
    const unsigned extra = ((u & 0x8) != 0 ? 1u : 0u) + ((u & 0x4) != 0 ? 1u : 0u);
    // The raw sum can reach 3 * 90 + 63 * 2 + 2 = 398, so it wraps into 0 to 359.
    return ((u & 0x3u) * 90 + (vw & 0x3Fu) * 2 + extra) % 360;
}

// Inverse of WholeHeading. When turning right, the top bit of U is forced on and counts one
// degree, so an even remainder takes both high bits (extra 2) and an odd one takes only the top
// bit. Otherwise an odd remainder uses bit 4 alone. Example: 191 turning right gives quarter 2,
// rest 11, extra 1, steps 5 and U = 0xA, and decoding gives 180 + 10 + 1.
void EncodeWholeHeading(unsigned heading, bool turningRight, unsigned& u, unsigned& steps) {
    heading %= 360;
    unsigned quarter = heading / 90;
    unsigned rest = heading % 90;
    // The top bit must say the direction, and it counts as a degree.
    const unsigned extra = turningRight ? (rest % 2 == 1 ? 1u : 2u) : rest % 2;
    // The extra degree cannot come out of a remainder of 0 or 1, so it is borrowed from the
    // quarter before. Example: 0 degrees turning right becomes quarter 3, rest 90, steps 44 and U
    // = 0xF, which decodes to 270 + 88 + 2 = 360 and wraps to 0. Steps stays at 45 or less, within
    // VW's six bits.
    if (rest < extra) {
        quarter = (quarter + 3) % 4;
        rest += 90;
    }
    steps = (rest - extra) / 2;
    u = quarter | (turningRight ? 0x8u : 0u) | (extra == 2 || (!turningRight && extra == 1) ? 0x4u : 0u);
}

// A locked or autopilot course: VW's two high bits in quarters, plus XY
// half degrees.
double QuarterAndHalves(std::uint8_t vw, std::uint8_t xy) { return ((vw >> 6) & 0x3) * 90.0 + xy / 2.0; }

// Example: 135.5 degrees is 271 halves, so quarter 1 and XY 91, which decodes to 90 + 45.5. The
// quarter is 0 to 3 and XY is 0 to 179. Callers shift the quarter into VW's top two bits, beside
// the heading steps.
void EncodeQuarterAndHalves(double degrees, unsigned& quarter, unsigned& xy) {
    const unsigned halves = HalfDegrees(degrees);
    quarter = halves / 180;
    xy = halves % 180;
}

// 82: four characters of six bits (the ASCII code less 0x30), each data
// byte followed by its complement.
char NameChar(unsigned code) { return static_cast<char>(0x30 + (code & 0x3F)); }

// Each case accepts only the exact length of its datagram and reads fixed offsets below it. A
// wrong length or an unhandled command gives nullopt. b[0] is read before any length check.
std::optional<DatagramValue> Decode(const std::uint8_t* b, std::size_t n) {
    auto length = [n](std::size_t expected) { return n == expected; };
    switch (b[0]) {
        case 0x00: {
            if (!length(5)) return std::nullopt;
            Depth v;
            v.feet = Word(b[3], b[4]) / 10.0;
            v.anchorAlarm = (b[2] & 0x80) != 0;
            v.metricDisplay = (b[2] & 0x40) != 0;
            v.transducerDefective = (b[2] & 0x04) != 0;
            v.deepAlarm = (b[2] & 0x02) != 0;
            v.shallowAlarm = (b[2] & 0x01) != 0;
            return v;
        }
        case 0x10:
            // Big-endian, unlike the other values: XXYY / 2 degrees.
            if (!length(4)) return std::nullopt;
            // Read high byte first. For example, 01 0E is 270 halves, which is 135 degrees.
            return ApparentWindAngle{Word(b[3], b[2]) / 2.0};
        case 0x11:
            if (!length(4)) return std::nullopt;
            return ApparentWindSpeed{(b[2] & 0x7F) + (b[3] & 0x0F) / 10.0, (b[2] & 0x80) != 0};
        case 0x20:
            if (!length(4)) return std::nullopt;
            return SpeedThroughWater{Word(b[2], b[3]) / 10.0};
        case 0x21:
            if (!length(5)) return std::nullopt;
            return TripMileage{(Word(b[2], b[3]) | static_cast<unsigned>(b[4] & 0x0F) << 16) / 100.0};
        case 0x22:
            if (!length(5)) return std::nullopt;
            return TotalMileage{Word(b[2], b[3]) / 10.0};
        case 0x23:
            if (!length(4)) return std::nullopt;
            // Both temperatures are taken straight from their bytes: Celsius as a signed byte,
            // Fahrenheit unsigned. Bit 0x40 of the attribute byte is the defect flag.
            return WaterTemperatureWhole{static_cast<std::int8_t>(b[2]), b[3], (b[1] & 0x40) != 0};
        case 0x25: {
            // The reference scales the total's nibble Z by 4096 but gives
            // the maximum as 104857.5 nm, which takes 20 bits: Z is bits 16
            // to 19, as SignalK's decoder also reads it.
            if (!length(7)) return std::nullopt;
            const unsigned tenths = Word(b[2], b[3]) | static_cast<unsigned>(b[1] >> 4) << 16;
            const unsigned hundredths = Word(b[4], b[5]) | static_cast<unsigned>(b[6] & 0x0F) << 16;
            return TotalAndTripLog{tenths / 10.0, hundredths / 100.0};
        }
        case 0x26: {
            if (!length(7)) return std::nullopt;
            SpeedThroughWaterPrecise v;
            // d and e are the two nibbles of the last byte, holding the validity, source, average
            // and unit flags.
            const unsigned d = b[6] >> 4;
            const unsigned e = b[6] & 0x0F;
            v.knots = Word(b[2], b[3]) / 100.0;
            v.valid = (d & 0x4) != 0;
            v.secondKnots = Word(b[4], b[5]) / 100.0;
            v.secondIsSensor2 = (d & 0x8) != 0;
            v.averageStopped = (e & 0x1) != 0;
            v.displayInMph = (e & 0x2) != 0;
            return v;
        }
        case 0x27:
            if (!length(4)) return std::nullopt;
            return WaterTemperature{(static_cast<int>(Word(b[2], b[3])) - 100) / 10.0};
        case 0x50:
        case 0x51: {
            if (!length(5)) return std::nullopt;
            const unsigned word = Word(b[3], b[4]);
            const double minutes = (word & 0x7FFF) / 100.0;
            // Latitude and longitude share one layout. Only the result type differs, and bit 15 of
            // the word is the south or east flag.
            if (b[0] == 0x50) return Latitude{b[2], minutes, (word & 0x8000) != 0};
            return Longitude{b[2], minutes, (word & 0x8000) != 0};
        }
        case 0x52:
            if (!length(4)) return std::nullopt;
            return SpeedOverGround{Word(b[2], b[3]) / 10.0};
        case 0x53:
            if (!length(3)) return std::nullopt;
            return MagneticCourseOverGround{HalfDegreeHeading(b[1] >> 4, b[2])};
        case 0x54:
            // 54 T1 RS HH: minutes are the six high bits of RST, seconds
            // the six low ones.
            if (!length(4)) return std::nullopt;
            // Example: 54 51 7B 0E is 14:30:53.
            return GpsTime{b[3], static_cast<unsigned>(b[2] >> 2), static_cast<unsigned>((b[2] & 0x03u) << 4 | b[1] >> 4)};
        case 0x56:
            if (!length(4)) return std::nullopt;
            return GpsDate{2000u + b[3], static_cast<unsigned>(b[1] >> 4), b[2]};
        case 0x57:
            if (!length(3)) return std::nullopt;
            // The count of satellites is the high nibble of b[1]; b[2] is passed on as it is.
            return SatelliteInfo{static_cast<unsigned>(b[1] >> 4), b[2]};
        case 0x58: {
            // Big-endian minutes in thousandths, unlike 50 and 51.
            if (!length(8)) return std::nullopt;
            const unsigned flags = b[1] >> 4;
            RawPosition v;
            // In the flag nibble, bit 1 is south and bit 2 is east.
            v.latitude = Latitude{b[2], Word(b[4], b[3]) / 1000.0, (flags & 1) != 0};
            v.longitude = Longitude{b[5], Word(b[7], b[6]) / 1000.0, (flags & 2) != 0};
            return v;
        }
        case 0x82: {
            if (!length(8)) return std::nullopt;
            const unsigned xx = b[2], yy = b[4], zz = b[6];
            WaypointName v;
            // Each of the 24 data bits holds four 6-bit codes, low bits first across XX, YY and
            // ZZ. Character 1 takes XX's top two bits as its low bits and YY's low nibble above
            // them, and so on. The complement bytes at b[3], b[5] and b[7] are skipped.
            v.name = {NameChar(xx & 0x3F), NameChar((yy & 0x0F) << 2 | xx >> 6), NameChar((zz & 0x03) << 4 | yy >> 4),
                      NameChar(zz >> 2)};
            return v;
        }
        case 0x84: {
            if (!length(9)) return std::nullopt;
            AutopilotStatus v;
            const unsigned u = b[1] >> 4;
            v.headingDegrees = WholeHeading(u, b[2]);
            v.turningRight = (u & 0x8) != 0;
            v.courseDegrees = QuarterAndHalves(b[2], b[3]);
            const unsigned z = b[4] & 0x0F;
            // The mode bits are tested from the top down, so the encoder's 0xA (track) and 0x6
            // (wind vane) decode to the modes they were written from.
            v.mode = (z & 0x8) ? PilotMode::Track : (z & 0x4) ? PilotMode::WindVane : (z & 0x2) ? PilotMode::Auto : PilotMode::Standby;
            v.offCourseAlarm = (b[5] & 0x04) != 0;
            v.windShiftAlarm = (b[5] & 0x08) != 0;
            // A signed byte, negative to port, as Rudder in the monitor reads it.
            v.rudderDegrees = static_cast<std::int8_t>(b[6]);
            v.displayFlags = b[7];
            v.computer = b[8];
            return v;
        }
        case 0x85: {
            // 85 X6 XX VU ZW ZZ YF 00 yf. Each of the three values is made
            // of nibbles, the least significant first: the reference's
            // worked examples give a cross-track error of 2.61 nm (0x105)
            // as X6 XX = 56 10 and a distance of 5.13 nm (0x201) as ZW ZZ
            // = 1_ 20. SignalK's decoder takes X as the high nibble of the
            // cross-track error, which disagrees with that example (and with
            // its own reading of the distance); the reference is taken.
            if (!length(9)) return std::nullopt;
            NavigationToWaypoint v;
            const unsigned y = b[6] >> 4;
            const unsigned f = b[6] & 0x0F;
            const unsigned u = b[3] & 0x0F;
            // Each value is stored only when its bit in F is set. The cross-track error is 12
            // bits: the high nibble of b[1] gives the low nibble, and b[2] gives the bits above
            // it.
            if (f & 0x1) v.crossTrackNauticalMiles = (static_cast<unsigned>(b[2]) << 4 | b[1] >> 4) / 100.0;
            v.steerRight = (y & 0x4) != 0;
            // The bearing quarter comes from U's low two bits. The half degrees are 8 bits, with
            // the high nibble of b[3] below the low nibble of b[4].
            if (f & 0x2) v.bearingDegrees = (u & 0x3) * 90.0 + ((b[4] & 0x0Fu) << 4 | b[3] >> 4) / 2.0;
            v.bearingTrue = (u & 0x8) != 0;
            if (f & 0x4) {
                const unsigned zzz = static_cast<unsigned>(b[5]) << 4 | b[4] >> 4;
                // Y's bit 1 chooses the scale: set means hundredths, clear means tenths, so the
                // same 12 bits reach either 40.95 or 409.5 nm.
                v.distanceNauticalMiles = (y & 0x1) ? zzz / 100.0 : zzz / 10.0;
            }
            return v;
        }
        case 0x86:
            if (!length(4)) return std::nullopt;
            // The check byte b[3] is not compared here; the monitor's description does that.
            return Keystroke{static_cast<unsigned>(b[1] >> 4), b[2]};
        case 0x89: {
            if (!length(5)) return std::nullopt;
            CompassHeading v;
            v.degrees = HalfDegreeHeading(b[1] >> 4, b[2]);
            v.locked = (b[4] & 0x02) != 0;
            // The locked course is decoded whether or not the locked flag is set.
            v.lockedCourseDegrees = QuarterAndHalves(b[2], b[3]);
            return v;
        }
        case 0x99:
            // Positive values are west, as the reference's examples give
            // them (01 => 1 degree west); east is positive here, as in NMEA.
            if (!length(3)) return std::nullopt;
            // Example: 01 decodes to -1, which is one degree west.
            return MagneticVariation{-static_cast<std::int8_t>(b[2])};
        case 0x9C:
            if (!length(4)) return std::nullopt;
            // The turning direction is the top bit of U, the same bit that WholeHeading counts as
            // a degree.
            return HeadingAndRudder{WholeHeading(b[1] >> 4, b[2]), (b[1] & 0x80) != 0, static_cast<std::int8_t>(b[3])};
        case 0x05:
            // 05 03 0X YY ZZ PP: YYZZ a signed big-endian word, PP signed.
            if (!length(6) || (b[2] & 0x0F) > 2) return std::nullopt;
            // Big-endian and signed, so FF 38 is -200 rpm.
            return EngineRpmAndPitch{b[2] & 0x0Fu, static_cast<std::int16_t>(static_cast<std::uint16_t>(b[3] << 8 | b[4])),
                                     static_cast<std::int8_t>(b[5])};
        case 0x24:
            if (!length(5)) return std::nullopt;
            // Only the three known unit codes decode; any other fourth data byte gives nullopt.
            if (b[4] == 0x00) return MileageAndSpeedUnits{DisplayUnits::NauticalMilesAndKnots};
            if (b[4] == 0x06) return MileageAndSpeedUnits{DisplayUnits::StatuteMilesAndMph};
            if (b[4] == 0x86) return MileageAndSpeedUnits{DisplayUnits::KilometresAndKmh};
            return std::nullopt;
        case 0x30:
            // 30 00 0X: X is 0, 4, 8 or C for the levels 0 to 3.
            if (!length(3) || (b[2] & ~0x0Cu) != 0) return std::nullopt;
            return LampIntensity{b[2] / 4u};
        case 0x59:
            // 59 22 SS MM XH: the high bit of MM starts a count up.
            if (!length(5)) return std::nullopt;
            // The hours are the low nibble of XH and the mode is its high nibble. Minutes and
            // seconds keep their low six bits, which drops the count-up bit of MM.
            return CountdownTimer{b[4] & 0x0Fu, b[3] & 0x3Fu, b[2] & 0x3Fu, static_cast<unsigned>(b[4] >> 4)};
        case 0x66:
            if (!length(3)) return std::nullopt;
            // The apparent and true alarm nibbles are passed on unmasked.
            return WindAlarm{static_cast<unsigned>(b[2] >> 4), b[2] & 0x0Fu};
        case 0x87:
            if (!length(3)) return std::nullopt;
            return ResponseLevel{b[2]};
        case 0x88:
            // 88 03 WW XX YY ZZ: parameter WW at XX, from ZZ to YY.
            if (!length(6)) return std::nullopt;
            return AutopilotParameter{b[2], b[3], b[4], b[5]};
        case 0x91:
            if (!length(3)) return std::nullopt;
            return RudderGain{b[2] & 0x0Fu};
        case 0x92:
            if (!length(5)) return std::nullopt;
            return SetAutopilotParameter{b[2], b[3]};
        case 0xA2: {
            // A2 X4 00 WW WW WW WW: X & 2 perpendicular passed, X & 4 the
            // arrival circle entered; the name in ASCII.
            if (!length(7)) return std::nullopt;
            WaypointArrival v;
            v.perpendicularPassed = (b[1] & 0x20) != 0;
            v.circleEntered = (b[1] & 0x40) != 0;
            // Four raw bytes with no decoding or trimming.
            v.name.assign(reinterpret_cast<const char*>(b + 3), 4);
            return v;
        }
        default:
            return std::nullopt;
    }
}

// One operator per alternative of DatagramValue, for std::visit. Each returns the datagram's full
// byte list, and the low nibble of every attribute byte it builds is the total length minus 3 (02
// for the five bytes of depth, for example). Out-of-range values are clamped or masked rather than
// refused; FitsDatagram reports the ones that would change.
struct Encoder {
    std::vector<std::uint8_t> operator()(const Depth& v) const {
        const unsigned tenths = Steps(v.feet, 0.1, 0xFFFF);
        const unsigned flags = (v.anchorAlarm ? 0x80u : 0u) | (v.metricDisplay ? 0x40u : 0u) |
                               (v.transducerDefective ? 0x04u : 0u) | (v.deepAlarm ? 0x02u : 0u) |
                               (v.shallowAlarm ? 0x01u : 0u);
        return {0x00, 0x02, static_cast<std::uint8_t>(flags), Low(tenths), High(tenths)};
    }
    std::vector<std::uint8_t> operator()(const ApparentWindAngle& v) const {
        const unsigned halves = HalfDegrees(v.degrees);
        // Written high byte first, matching the decoder's big-endian reading.
        return {0x10, 0x01, High(halves), Low(halves)};
    }
    std::vector<std::uint8_t> operator()(const ApparentWindSpeed& v) const {
        // The limit is 1279 tenths because whole knots have 7 bits (127) and the tenths digit a
        // nibble; bit 0x80 is kept for the m/s flag.
        const unsigned tenths = Steps(v.knots, 0.1, 1279);
        return {0x11, 0x01, static_cast<std::uint8_t>(tenths / 10 | (v.displayInMetresPerSecond ? 0x80u : 0u)),
                static_cast<std::uint8_t>(tenths % 10)};
    }
    std::vector<std::uint8_t> operator()(const SpeedThroughWater& v) const {
        const unsigned tenths = Steps(v.knots, 0.1, 0xFFFF);
        return {0x20, 0x01, Low(tenths), High(tenths)};
    }
    std::vector<std::uint8_t> operator()(const TripMileage& v) const {
        const unsigned hundredths = Steps(v.nauticalMiles, 0.01, 0xFFFFF);
        // Bits 16 to 19 go into the fifth byte, whose high nibble stays 0.
        return {0x21, 0x02, Low(hundredths), High(hundredths), static_cast<std::uint8_t>(hundredths >> 16)};
    }
    std::vector<std::uint8_t> operator()(const TotalMileage& v) const {
        const unsigned tenths = Steps(v.nauticalMiles, 0.1, 0xFFFF);
        return {0x22, 0x02, Low(tenths), High(tenths), 0x00};
    }
    std::vector<std::uint8_t> operator()(const WaterTemperatureWhole& v) const {
        // Both bytes are clamped to their byte ranges; the defect flag becomes bit 0x40 of the
        // attribute byte.
        const int celsius = v.celsius < -128 ? -128 : v.celsius > 127 ? 127 : v.celsius;
        const int fahrenheit = v.fahrenheit < 0 ? 0 : v.fahrenheit > 255 ? 255 : v.fahrenheit;
        return {0x23, static_cast<std::uint8_t>(v.sensorDefective ? 0x41 : 0x01), static_cast<std::uint8_t>(celsius),
                static_cast<std::uint8_t>(fahrenheit)};
    }
    std::vector<std::uint8_t> operator()(const TotalAndTripLog& v) const {
        const unsigned tenths = Steps(v.totalNauticalMiles, 0.1, 0xFFFFF);
        const unsigned hundredths = Steps(v.tripNauticalMiles, 0.01, 0xFFFFF);
        // Bits 16 to 19 of the total go into the attribute byte's high nibble; its low nibble, 4,
        // is the length code.
        return {0x25, static_cast<std::uint8_t>((tenths >> 16) << 4 | 0x04), Low(tenths), High(tenths),
                Low(hundredths), High(hundredths), static_cast<std::uint8_t>(hundredths >> 16)};
    }
    std::vector<std::uint8_t> operator()(const SpeedThroughWaterPrecise& v) const {
        const unsigned first = Steps(v.knots, 0.01, 0xFFFF);
        const unsigned second = Steps(v.secondKnots, 0.01, 0xFFFF);
        const unsigned d = (v.valid ? 0x4u : 0u) | (v.secondIsSensor2 ? 0x8u : 0u);
        const unsigned e = (v.averageStopped ? 0x1u : 0u) | (v.displayInMph ? 0x2u : 0u);
        return {0x26, 0x04, Low(first), High(first), Low(second), High(second), static_cast<std::uint8_t>(d << 4 | e)};
    }
    std::vector<std::uint8_t> operator()(const WaterTemperature& v) const {
        // Stored as tenths plus 100. For example, 21.0 C is 210 + 100 = 310, and anything below
        // -10.0 C clamps to raw 0.
        const unsigned raw = static_cast<unsigned>(SignedSteps(v.celsius, 0.1, -100, 0xFFFF - 100) + 100);
        return {0x27, 0x01, Low(raw), High(raw)};
    }
    std::vector<std::uint8_t> operator()(const Latitude& v) const { return Part(0x50, v.degrees, v.minutes, v.south); }
    std::vector<std::uint8_t> operator()(const Longitude& v) const { return Part(0x51, v.degrees, v.minutes, v.east); }
    std::vector<std::uint8_t> operator()(const SpeedOverGround& v) const {
        const unsigned tenths = Steps(v.knots, 0.1, 0xFFFF);
        return {0x52, 0x01, Low(tenths), High(tenths)};
    }
    std::vector<std::uint8_t> operator()(const MagneticCourseOverGround& v) const {
        unsigned u = 0, steps = 0;
        EncodeHalfDegreeHeading(v.degrees, u, steps);
        return {0x53, static_cast<std::uint8_t>(u << 4), static_cast<std::uint8_t>(steps)};
    }
    std::vector<std::uint8_t> operator()(const GpsTime& v) const {
        // Minutes and seconds are packed into a 12-bit RST. For example, 30 and 53 make 0x7B5,
        // which gives 54 51 7B with the hour after it, the inverse of the decoder.
        const unsigned rst = (v.minute % 60) << 6 | (v.second % 60);
        return {0x54, static_cast<std::uint8_t>((rst & 0x0F) << 4 | 0x01), static_cast<std::uint8_t>(rst >> 4),
                static_cast<std::uint8_t>(v.hour % 24)};
    }
    std::vector<std::uint8_t> operator()(const GpsDate& v) const {
        return {0x56, static_cast<std::uint8_t>((v.month & 0x0F) << 4 | 0x01), static_cast<std::uint8_t>(v.day),
                static_cast<std::uint8_t>(v.year % 100)};
    }
    std::vector<std::uint8_t> operator()(const SatelliteInfo& v) const {
        return {0x57, static_cast<std::uint8_t>((v.satellites & 0x0F) << 4), static_cast<std::uint8_t>(v.horizontalDilution)};
    }
    std::vector<std::uint8_t> operator()(const RawPosition& v) const {
        // Minutes in thousandths are capped at 59999, which is 59.999'.
        const unsigned lat = Steps(v.latitude.minutes, 0.001, 59999);
        const unsigned lon = Steps(v.longitude.minutes, 0.001, 59999);
        const unsigned flags = (v.latitude.south ? 1u : 0u) | (v.longitude.east ? 2u : 0u);
        // The minutes are written high byte first here, unlike Part's little-endian words.
        return {0x58, static_cast<std::uint8_t>(flags << 4 | 0x05), static_cast<std::uint8_t>(v.latitude.degrees),
                High(lat), Low(lat), static_cast<std::uint8_t>(v.longitude.degrees), High(lon), Low(lon)};
    }
    std::vector<std::uint8_t> operator()(const WaypointName& v) const {
        // WaypointNameFor always returns four characters from 0x30 to 0x6F, so each code below
        // fits six bits.
        const std::string name = WaypointNameFor(v.name);
        unsigned c[4];
        for (int i = 0; i < 4; ++i) c[i] = static_cast<unsigned>(name[static_cast<std::size_t>(i)] - 0x30) & 0x3F;
        // This reverses the decoder's packing: 24 bits over three bytes, each followed by its
        // complement.
        const auto xx = static_cast<std::uint8_t>(c[0] | (c[1] & 0x3) << 6);
        const auto yy = static_cast<std::uint8_t>(c[1] >> 2 | (c[2] & 0xF) << 4);
        const auto zz = static_cast<std::uint8_t>(c[2] >> 4 | c[3] << 2);
        return {0x82, 0x05, xx, static_cast<std::uint8_t>(~xx), yy, static_cast<std::uint8_t>(~yy),
                zz, static_cast<std::uint8_t>(~zz)};
    }
    std::vector<std::uint8_t> operator()(const AutopilotStatus& v) const {
        unsigned u = 0, steps = 0, quarter = 0, xy = 0;
        EncodeWholeHeading(v.headingDegrees, v.turningRight, u, steps);
        EncodeQuarterAndHalves(v.courseDegrees, quarter, xy);
        // The mode codes are chosen to decode back through the top-down bit test: Track is 0xA,
        // wind vane 0x6, auto 0x2 and standby 0.
        const unsigned z = v.mode == PilotMode::Track ? 0xA : v.mode == PilotMode::WindVane ? 0x6 : v.mode == PilotMode::Auto ? 0x2 : 0x0;
        const unsigned m = (v.offCourseAlarm ? 0x4u : 0u) | (v.windShiftAlarm ? 0x8u : 0u);
        const int rudder = v.rudderDegrees < -128 ? -128 : v.rudderDegrees > 127 ? 127 : v.rudderDegrees;
        // The quarter shares VW with the heading steps; EncodeWholeHeading keeps steps at 45 or
        // less, so they do not collide.
        return {0x84, static_cast<std::uint8_t>(u << 4 | 0x06), static_cast<std::uint8_t>(quarter << 6 | steps),
                static_cast<std::uint8_t>(xy), static_cast<std::uint8_t>(z), static_cast<std::uint8_t>(m),
                static_cast<std::uint8_t>(rudder), v.displayFlags, v.computer};
    }
    std::vector<std::uint8_t> operator()(const NavigationToWaypoint& v) const {
        unsigned f = 0, y = v.steerRight ? 0x4u : 0u;
        unsigned xte = 0, bearing = 0, u = 0, zzz = 0;
        // Each field that is present sets its bit in F, and an absent one leaves its nibbles at
        // zero.
        if (v.crossTrackNauticalMiles) {
            f |= 0x1;
            xte = Steps(*v.crossTrackNauticalMiles, 0.01, 0xFFF);
            if (xte >= 30) f |= 0x8;  // the reference's "XTE >= 0.3 nm"
        }
        if (v.bearingDegrees) {
            f |= 0x2;
            const unsigned halves = HalfDegrees(*v.bearingDegrees);
            u = halves / 180;
            bearing = halves % 180;
        }
        if (v.bearingTrue) u |= 0x8;
        if (v.distanceNauticalMiles) {
            f |= 0x4;
            const unsigned hundredths = Steps(*v.distanceNauticalMiles, 0.01, 0xFFFFFF);
            // Distances under 10 nm go in hundredths, with Y's bit 1 set. For example, 5.13 nm
            // becomes 513. Longer ones go in tenths clamped to 0xFFF, so 25 nm becomes 250.
            if (hundredths < 1000) {
                zzz = hundredths;
                y |= 0x1;
            } else {
                zzz = Steps(*v.distanceNauticalMiles, 0.1, 0xFFF);
            }
        }
        // The YF byte is repeated, complemented, as the datagram's last byte.
        const auto yf = static_cast<std::uint8_t>(y << 4 | f);
        return {0x85,
                static_cast<std::uint8_t>((xte & 0xF) << 4 | 0x06),
                static_cast<std::uint8_t>(xte >> 4),
                static_cast<std::uint8_t>((bearing & 0xF) << 4 | u),
                static_cast<std::uint8_t>((zzz & 0xF) << 4 | bearing >> 4),
                static_cast<std::uint8_t>(zzz >> 4),
                yf,
                0x00,
                static_cast<std::uint8_t>(~yf)};
    }
    std::vector<std::uint8_t> operator()(const Keystroke& v) const {
        // The check byte is always the complement of the key.
        return {0x86, static_cast<std::uint8_t>((v.source & 0x0F) << 4 | 0x01), v.key, static_cast<std::uint8_t>(~v.key)};
    }
    std::vector<std::uint8_t> operator()(const CompassHeading& v) const {
        unsigned u = 0, steps = 0, quarter = 0, xy = 0;
        EncodeHalfDegreeHeading(v.degrees, u, steps);
        EncodeQuarterAndHalves(v.lockedCourseDegrees, quarter, xy);
        // When not locked, the course byte is zero and the flag byte is 0x20; locked sets 0x22.
        return {0x89, static_cast<std::uint8_t>(u << 4 | 0x02), static_cast<std::uint8_t>(quarter << 6 | steps),
                static_cast<std::uint8_t>(v.locked ? xy : 0), static_cast<std::uint8_t>(v.locked ? 0x22 : 0x20)};
    }
    std::vector<std::uint8_t> operator()(const MagneticVariation& v) const {
        // East is positive in the value and west on the bus, so the sign flips after clamping to
        // ±127.
        const int west = -(v.degreesEast < -127 ? -127 : v.degreesEast > 127 ? 127 : v.degreesEast);
        return {0x99, 0x00, static_cast<std::uint8_t>(west)};
    }
    std::vector<std::uint8_t> operator()(const HeadingAndRudder& v) const {
        unsigned u = 0, steps = 0;
        EncodeWholeHeading(v.headingDegrees, v.turningRight, u, steps);
        const int rudder = v.rudderDegrees < -128 ? -128 : v.rudderDegrees > 127 ? 127 : v.rudderDegrees;
        return {0x9C, static_cast<std::uint8_t>(u << 4 | 0x01), static_cast<std::uint8_t>(steps),
                static_cast<std::uint8_t>(rudder)};
    }

    std::vector<std::uint8_t> operator()(const EngineRpmAndPitch& v) const {
        const int rpm = v.rpm < -32768 ? -32768 : v.rpm > 32767 ? 32767 : v.rpm;
        const int pitch = v.pitchPercent < -128 ? -128 : v.pitchPercent > 127 ? 127 : v.pitchPercent;
        // A negative rpm becomes its two's-complement word; for example, -200 is 0xFF38.
        const auto word = static_cast<std::uint16_t>(rpm);
        return {0x05, 0x03, static_cast<std::uint8_t>(v.engine & 0x0F), High(word), Low(word),
                static_cast<std::uint8_t>(pitch)};
    }
    std::vector<std::uint8_t> operator()(const MileageAndSpeedUnits& v) const {
        // Any units other than the two listed are sent as nautical miles and knots (0x00).
        const std::uint8_t code = v.units == DisplayUnits::StatuteMilesAndMph ? 0x06
                                  : v.units == DisplayUnits::KilometresAndKmh ? 0x86
                                                                               : 0x00;
        return {0x24, 0x02, 0x00, 0x00, code};
    }
    std::vector<std::uint8_t> operator()(const LampIntensity& v) const {
        // Levels above 3 are sent as 3, and the level shifts into the 0x0C bits.
        return {0x30, 0x00, static_cast<std::uint8_t>((v.level > 3 ? 3 : v.level) * 4)};
    }
    std::vector<std::uint8_t> operator()(const CountdownTimer& v) const {
        // Seconds and minutes wrap at 60; hours are capped at 9, a single digit in the low nibble.
        return {0x59, 0x22, static_cast<std::uint8_t>(v.seconds % 60), static_cast<std::uint8_t>(v.minutes % 60),
                static_cast<std::uint8_t>((v.mode & 0x0F) << 4 | (v.hours > 9 ? 9 : v.hours))};
    }
    std::vector<std::uint8_t> operator()(const WindAlarm& v) const {
        return {0x66, 0x00, static_cast<std::uint8_t>((v.apparent & 0x0F) << 4 | (v.trueWind & 0x0F))};
    }
    std::vector<std::uint8_t> operator()(const ResponseLevel& v) const {
        return {0x87, 0x00, static_cast<std::uint8_t>(v.level & 0xFF)};
    }
    std::vector<std::uint8_t> operator()(const AutopilotParameter& v) const {
        return {0x88, 0x03, static_cast<std::uint8_t>(v.parameter), static_cast<std::uint8_t>(v.value),
                static_cast<std::uint8_t>(v.maximum), static_cast<std::uint8_t>(v.minimum)};
    }
    std::vector<std::uint8_t> operator()(const RudderGain& v) const {
        return {0x91, 0x00, static_cast<std::uint8_t>(v.gain & 0x0F)};
    }
    std::vector<std::uint8_t> operator()(const SetAutopilotParameter& v) const {
        return {0x92, 0x02, static_cast<std::uint8_t>(v.parameter), static_cast<std::uint8_t>(v.value), 0x00};
    }
    std::vector<std::uint8_t> operator()(const WaypointArrival& v) const {
        // The name is cut to four characters and padded with blanks to four.
        std::string name = v.name.substr(0, 4);
        name.append(4 - name.size(), ' ');
        const unsigned x = (v.perpendicularPassed ? 0x2u : 0u) | (v.circleEntered ? 0x4u : 0u);
        return {0xA2, static_cast<std::uint8_t>(x << 4 | 0x04), 0x00, static_cast<std::uint8_t>(name[0]),
                static_cast<std::uint8_t>(name[1]), static_cast<std::uint8_t>(name[2]), static_cast<std::uint8_t>(name[3])};
    }

    // Shared by datagrams 50 and 51. Minutes are capped at 5999 hundredths (59.99'), the flag
    // takes bit 15 of the word, and degrees are capped at 180.
    static std::vector<std::uint8_t> Part(std::uint8_t command, unsigned degrees, double minutes, bool flag) {
        const unsigned hundredths = Steps(minutes, 0.01, 5999) | (flag ? 0x8000u : 0u);
        return {command, 0x02, static_cast<std::uint8_t>(degrees > 180 ? 180 : degrees), Low(hundredths), High(hundredths)};
    }
};

// Fills a message with a value and its limit, cut to 159 characters.
std::string Why(const char* format, double value, double limit) {
    char text[160];
    std::snprintf(text, sizeof text, format, value, limit);
    return text;
}

// The largest value a field of `steps` steps of `step` can carry.
bool Within(double value, double step, unsigned steps, bool allowNegative = false) {
    // The value is rounded the same way Steps does, so it fits exactly when encoding would not
    // clamp it. NaN never fits, and negatives fit only with allowNegative.
    if (std::isnan(value)) return false;
    const double count = std::round(value / step);
    return count <= steps && (allowNegative || count >= 0);
}

}  // namespace

std::optional<DatagramValue> DecodeDatagram(const std::uint8_t* bytes, std::size_t count) {
    // Anything shorter than the minimum datagram length is refused before Decode reads a byte.
    if (count < kMinDatagramLength) return std::nullopt;
    return Decode(bytes, count);
}

std::vector<std::uint8_t> EncodeDatagram(const DatagramValue& value) { return std::visit(Encoder{}, value); }

std::uint8_t CommandOf(const DatagramValue& value) {
    static const std::uint8_t kCommands[] = {0x00, 0x10, 0x11, 0x20, 0x21, 0x22, 0x23, 0x25, 0x26, 0x27,
                                             0x50, 0x51, 0x52, 0x53, 0x54, 0x56, 0x57, 0x58, 0x82, 0x84,
                                             0x85, 0x86, 0x89, 0x99, 0x9C, 0x05, 0x24, 0x30, 0x59, 0x66,
                                             0x87, 0x88, 0x91, 0x92, 0xA2};
    static_assert(sizeof kCommands == std::variant_size_v<DatagramValue>, "one command per kind of value");
    // The index picks the command, so kCommands must follow DatagramValue's alternatives in their
    // declared order; the assertion checks only their count.
    return kCommands[value.index()];
}

// Only the kinds listed are checked; every other kind returns true. A failing check sets why and
// falls through to return false.
bool FitsDatagram(const DatagramValue& value, std::string& why) {
    if (const auto* depth = std::get_if<Depth>(&value)) {
        if (Within(depth->feet, 0.1, 0xFFFF)) return true;
        why = Why("a depth of %.1f ft is more than the %.1f ft datagram 00 can carry", depth->feet, 6553.5);
    } else if (const auto* wind = std::get_if<ApparentWindSpeed>(&value)) {
        if (Within(wind->knots, 0.1, 1279)) return true;
        why = Why("a wind speed of %.1f kn is more than the %.1f kn datagram 11 can carry", wind->knots, 127.9);
    } else if (const auto* water = std::get_if<SpeedThroughWater>(&value)) {
        if (Within(water->knots, 0.1, 0xFFFF)) return true;
        why = Why("a speed of %.1f kn is more than the %.1f kn datagram 20 can carry", water->knots, 6553.5);
    } else if (const auto* ground = std::get_if<SpeedOverGround>(&value)) {
        if (Within(ground->knots, 0.1, 0xFFFF)) return true;
        why = Why("a speed of %.1f kn is more than the %.1f kn datagram 52 can carry", ground->knots, 6553.5);
    } else if (const auto* log = std::get_if<TotalAndTripLog>(&value)) {
        if (Within(log->totalNauticalMiles, 0.1, 0xFFFFF) && Within(log->tripNauticalMiles, 0.01, 0xFFFFF)) return true;
        why = Why("a log of %.1f nm (or its trip) is more than datagram 25 can carry (%.1f nm)", log->totalNauticalMiles,
                  104857.5);
    } else if (const auto* trip = std::get_if<TripMileage>(&value)) {
        if (Within(trip->nauticalMiles, 0.01, 0xFFFFF)) return true;
        why = Why("a trip of %.2f nm is more than the %.2f nm datagram 21 can carry", trip->nauticalMiles, 10485.75);
    } else if (const auto* total = std::get_if<TotalMileage>(&value)) {
        if (Within(total->nauticalMiles, 0.1, 0xFFFF)) return true;
        why = Why("a log of %.1f nm is more than the %.1f nm datagram 22 can carry", total->nauticalMiles, 6553.5);
    } else if (const auto* temperature = std::get_if<WaterTemperature>(&value)) {
        // The offset of 10 turns the check into "not below -10.0 C", since allowNegative is false.
        if (Within(temperature->celsius + 10.0, 0.1, 0xFFFF, false)) return true;
        why = Why("a water temperature of %.1f C is below the %.1f C datagram 27 can carry", temperature->celsius, -10.0);
    } else if (const auto* route = std::get_if<NavigationToWaypoint>(&value)) {
        // An absent field is not checked; each present one must fit its 12 bits at its scale.
        if (route->crossTrackNauticalMiles && !Within(*route->crossTrackNauticalMiles, 0.01, 0xFFF)) {
            why = Why("a cross-track error of %.2f nm is more than the %.2f nm datagram 85 can carry",
                      *route->crossTrackNauticalMiles, 40.95);
            return false;
        }
        if (route->distanceNauticalMiles && !Within(*route->distanceNauticalMiles, 0.1, 0xFFF)) {
            why = Why("a distance of %.1f nm is more than the %.1f nm datagram 85 can carry",
                      *route->distanceNauticalMiles, 409.5);
            return false;
        }
        return true;
    } else {
        return true;
    }
    return false;
}

std::string WaypointNameFor(const std::string& name) {
    std::string carried;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Upper-casing first keeps letters, which then fall in the 0x30 to 0x6F range the six-bit
        // codes cover; everything else is dropped.
        if (c >= 0x30 && c <= 0x6F) carried += c;
    }
    // The last four kept characters remain and shorter names are padded with '0' (code 0). For
    // example, "wp12a" becomes "P12A", "ab" becomes "AB00", and an empty name becomes "0000".
    if (carried.size() > 4) carried.erase(0, carried.size() - 4);
    carried.append(4 - carried.size(), '0');
    return carried;
}

}  // namespace vantrell
