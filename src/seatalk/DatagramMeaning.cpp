// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramMeaning.h"

#include <cstdarg>
#include <cstdio>

#include "Datagram.h"

namespace vantrell {

namespace {

// The format attribute lets the compiler check each call's arguments against its printf-style
// format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have had, so a line longer than 159
    // characters comes back cut to the 159 that fit, and a formatting error gives an empty string.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length)
                                                                                 : sizeof buffer - 1);
}

// Two bytes as a little-endian word, low byte first: Word(0x7B, 0x00) is 123.
unsigned Word(std::uint8_t low, std::uint8_t high) { return low | static_cast<unsigned>(high) << 8; }

// Angles come in whole or half degrees; a whole one prints without ".0".
std::string Degrees(double degrees) {
    // Rounds to the nearest half degree, halves away from zero. For example, 12.0 gives 24 halves
    // and prints "12 deg", and 12.5 gives 25 halves and prints "12.5 deg". A negative odd count
    // such as -1 leaves a remainder of -1, not 0, so it also takes the "%.1f" branch.
    const long halves = static_cast<long>(degrees * 2 + (degrees < 0 ? -0.5 : 0.5));
    return halves % 2 == 0 ? Format("%ld deg", halves / 2) : Format("%.1f deg", static_cast<double>(halves) / 2);
}

// The compass heading of datagrams 84 and 9C from the high nibble U of the
// attribute byte and the byte VW after it. The reference gives the extra
// degree as the number of bits set in U's two high bits, and also calls
// its top bit the turning direction; its formula is taken as it stands.
unsigned AutopilotHeading(std::uint8_t u, std::uint8_t vw) {
    // Example: U = 0xA has bit 8 set and bit 4 clear, so extra is 1. With VW = 0x05 the heading is
    // 2 * 90 + 5 * 2 + 1 = 191.
    const unsigned extra = ((u & 0x8) != 0 ? 1u : 0u) + ((u & 0x4) != 0 ? 1u : 0u);
    return (u & 0x3u) * 90 + (vw & 0x3Fu) * 2 + extra;
}

// Courses in 90-degree quarters, 2-degree steps and half degrees (53, 89).
// The reference's words give the two high bits of U divided by two; its
// formula for 89, (U & 0xC) / 2, would add up to 6 degrees on top of a
// 2-degree step, so the words are taken, as its formula for 53 has them.
double HalfDegreeCourse(std::uint8_t u, std::uint8_t vw) {
    // Example: U = 7 and VW = 0x10 give 3 * 90 + 16 * 2 + 1 / 2.0 = 302.5 degrees.
    return (u & 0x3) * 90.0 + (vw & 0x3F) * 2.0 + ((u >> 2) & 0x3) / 2.0;
}

// A locked or autopilot course: the two high bits of VW in quarters, plus
// XY half degrees.
double QuarterAndHalves(std::uint8_t vw, std::uint8_t xy) { return ((vw >> 6) & 0x3) * 90.0 + xy / 2.0; }

std::string Rudder(std::uint8_t rr) {
    // The byte is signed, negative to port: 0xF6 is -10 and prints "rudder 10 deg port".
    const int degrees = static_cast<std::int8_t>(rr);
    if (degrees == 0) return "rudder amidships";
    return Format("rudder %d deg %s", degrees < 0 ? -degrees : degrees, degrees < 0 ? "port" : "starboard");
}

std::string LatLon(unsigned degrees, double minutes, char hemisphere, int decimals) {
    // The field width is decimals + 3, which keeps two whole digits of minutes: with 2 decimals,
    // 5.3 prints as "05.30'".
    return Format("%u deg %0*.*f' %c", degrees, decimals + 3, decimals, minutes, hemisphere);
}

using Describe = std::string (*)(const std::uint8_t* b);

// Example: b[3] = 0x7B and b[4] = 0x00 give 123 tenths, that is 12.3 ft, printed as 3.75 m. The
// flag bits in b[2] are then appended in a fixed order.
std::string Depth(const std::uint8_t* b) {
    const double feet = Word(b[3], b[4]) / 10.0;
    std::string text = Format("depth %.1f ft (%.2f m)", feet, feet * 0.3048);
    const unsigned flags = b[2];
    if (flags & 0x80) text += ", anchor alarm";
    if (flags & 0x04) text += ", transducer defective";
    if (flags & 0x02) text += ", deep alarm";
    if (flags & 0x01) text += ", shallow alarm";
    return text;
}

std::string WindAngle(const std::uint8_t* b) {
    // Big-endian, unlike the other values: XXYY / 2 degrees right of the bow.
    const double angle = Word(b[3], b[2]) / 2.0;
    if (angle == 0) return "apparent wind angle 0 deg (ahead)";
    if (angle == 180) return "apparent wind angle 180 deg (astern)";
    if (angle < 180) return "apparent wind angle " + Degrees(angle) + " starboard";
    if (angle < 360) return "apparent wind angle " + Degrees(360 - angle) + " port";
    return "apparent wind angle " + Degrees(angle) + " (out of range)";
}

std::string WindSpeed(const std::uint8_t* b) {
    // The low 7 bits of b[2] are whole knots and the low nibble of b[3] is tenths. For example,
    // 0x8C 0x05 reads as 12.5 kn, shown in m/s.
    const double knots = (b[2] & 0x7F) + (b[3] & 0x0F) / 10.0;
    return Format("apparent wind speed %.1f kn%s", knots, (b[2] & 0x80) ? " (shown in m/s)" : "");
}

std::string SpeedThroughWater(const std::uint8_t* b) {
    return Format("speed through water %.1f kn", Word(b[2], b[3]) / 10.0);
}

std::string TripMileage(const std::uint8_t* b) {
    // Twenty bits in all, the low nibble of b[4] being bits 16 to 19, so the trip reaches 0xFFFFF
    // hundredths, which is 10485.75 nm.
    const unsigned hundredths = Word(b[2], b[3]) | static_cast<unsigned>(b[4] & 0x0F) << 16;
    return Format("trip %.2f nm", hundredths / 100.0);
}

std::string TotalMileage(const std::uint8_t* b) { return Format("log %.1f nm", Word(b[2], b[3]) / 10.0); }

std::string WaterTemperature(const std::uint8_t* b) {
    // Bit 0x40 of the attribute byte marks a defective sensor; when it is set, neither temperature
    // byte is read.
    if (b[1] & 0x40) return "water temperature sensor defective";
    return Format("water temperature %u C (%u F)", b[2], b[3]);
}

std::string TotalAndTrip(const std::uint8_t* b) {
    // The reference scales the total's nibble by 4096 but gives the maximum
    // as 104857.5 nm, which takes 20 bits; the nibble is bits 16 to 19.
    const unsigned tenths = Word(b[2], b[3]) | static_cast<unsigned>(b[1] >> 4) << 16;
    // The trip is built like datagram 21's: a 16-bit word plus the low nibble of b[6] as bits 16
    // to 19, in hundredths.
    const unsigned hundredths = Word(b[4], b[5]) | static_cast<unsigned>(b[6] & 0x0F) << 16;
    return Format("log %.1f nm, trip %.2f nm", tenths / 10.0, hundredths / 100.0);
}

std::string SpeedThroughWater2(const std::uint8_t* b) {
    // The high nibble of b[6]: bit 4 marks the first speed valid, and bit 8 says the second speed
    // comes from sensor 2 rather than being an average.
    const unsigned flags = b[6] >> 4;
    std::string text = Format("speed through water %.2f kn", Word(b[2], b[3]) / 100.0);
    if ((flags & 0x4) == 0) text += " (not valid)";
    text += Format(", %s %.2f kn", (flags & 0x8) ? "sensor 2" : "average", Word(b[4], b[5]) / 100.0);
    return text;
}

std::string WaterTemperature2(const std::uint8_t* b) {
    // The raw word is tenths of a degree offset by 100: 310 gives 21.0 C, and 0 gives the lowest
    // value, -10.0 C.
    return Format("water temperature %.1f C", (static_cast<int>(Word(b[2], b[3])) - 100) / 10.0);
}

std::string Latitude(const std::uint8_t* b) {
    const unsigned word = Word(b[3], b[4]);
    // Bit 15 of the minutes word gives the hemisphere; the remaining 15 bits are hundredths of a
    // minute.
    return "latitude " + LatLon(b[2], (word & 0x7FFF) / 100.0, (word & 0x8000) ? 'S' : 'N', 2);
}

std::string Longitude(const std::uint8_t* b) {
    const unsigned word = Word(b[3], b[4]);
    return "longitude " + LatLon(b[2], (word & 0x7FFF) / 100.0, (word & 0x8000) ? 'E' : 'W', 2);
}

std::string SpeedOverGround(const std::uint8_t* b) {
    return Format("speed over ground %.1f kn", Word(b[2], b[3]) / 10.0);
}

std::string CourseOverGround(const std::uint8_t* b) {
    return "course over ground " + Degrees(HalfDegreeCourse(b[1] >> 4, b[2]));
}

std::string Time(const std::uint8_t* b) {
    const unsigned minutes = (b[2] & 0xFC) >> 2;
    // Example: b[1] = 0x51 and b[2] = 0x7B give minutes 0x7B >> 2 = 30 and seconds (3 << 4) | 5 =
    // 53. The hour is b[3] as it stands.
    const unsigned seconds = (b[2] & 0x03u) << 4 | b[1] >> 4;
    return Format("time %02u:%02u:%02u UTC", b[3], minutes, seconds);
}

std::string Date(const std::uint8_t* b) {
    // Two digits of year on the bus; this century is the one in use.
    return Format("date %u-%02u-%02u", 2000u + b[3], b[1] >> 4, b[2]);
}

std::string Position(const std::uint8_t* b) {
    // Bit 1 of the flag nibble marks the latitude south and bit 2 marks the longitude east. The
    // minutes print with three decimals.
    const unsigned flags = b[1] >> 4;
    // Big-endian minutes in thousandths, unlike 50 and 51.
    return "position " + LatLon(b[2], Word(b[4], b[3]) / 1000.0, (flags & 1) ? 'S' : 'N', 3) + ", " +
           LatLon(b[5], Word(b[7], b[6]) / 1000.0, (flags & 2) ? 'E' : 'W', 3);
}

std::string AutopilotStatus(const std::uint8_t* b) {
    const unsigned mode = b[4] & 0x0F;
    // The mode bits are tested from the highest down, so track wins over wind vane, which wins
    // over auto; no bit among 0xE means standby.
    const char* name = (mode & 0x8) ? "track" : (mode & 0x4) ? "wind vane" : (mode & 0x2) ? "auto" : "standby";
    std::string text = Format("autopilot %s, heading %u deg", name, AutopilotHeading(b[1] >> 4, b[2]));
    // A course is shown only outside standby. It shares VW's two high bits with the heading's step
    // byte.
    if (mode & 0xE) text += ", course " + Degrees(QuarterAndHalves(b[2], b[3]));
    text += ", " + Rudder(b[6]);
    if (b[5] & 0x04) text += ", off course alarm";
    if (b[5] & 0x08) text += ", wind shift alarm";
    return text;
}

std::string Keystroke(const std::uint8_t* b) {
    const unsigned source = b[1] >> 4;
    std::string text = source == 1   ? "keystroke from a remote control: "
                       : source == 0 ? "keystroke from an ST1000+ or ST2000+ autopilot: "
                       : source == 2 ? "keystroke from an ST4000+ or ST600R autopilot: "
                                     : Format("keystroke from source %u: ", source);
    const char* key = AutopilotKeyName(b[2]);
    text += key != nullptr ? key : Format("key code %02X", b[2]);
    // The fourth byte should be the complement of the key code, so key 0x01 expects 0xFE. A
    // mismatch is reported but does not stop the key being named.
    const std::uint8_t check = static_cast<std::uint8_t>(~b[2]);
    if (b[3] != check) text += Format(" (check byte %02X, should be %02X)", b[3], check);
    return text;
}

std::string CompassHeading(const std::uint8_t* b) {
    std::string text = "compass heading " + Degrees(HalfDegreeCourse(b[1] >> 4, b[2]));
    // The locked course is shown only when bit 0x02 of b[4] is set.
    if (b[4] & 0x02) text += ", locked steering " + Degrees(QuarterAndHalves(b[2], b[3]));
    return text;
}

std::string HeadingAndRudder(const std::uint8_t* b) {
    return Format("compass heading %u deg, ", AutopilotHeading(b[1] >> 4, b[2])) + Rudder(b[3]);
}

// One documented datagram: its command byte, the one length it must have, the name used when the
// length is wrong, and the function that describes it.
struct Known {
    std::uint8_t command;
    std::size_t length;
    const char* name;
    Describe describe;
};

// Each command appears once. DescribeDatagram stops at the first match, so the table's order does
// not matter.
const Known kKnown[] = {
    {0x00, 5, "depth", Depth},
    {0x10, 4, "apparent wind angle", WindAngle},
    {0x11, 4, "apparent wind speed", WindSpeed},
    {0x20, 4, "speed through water", SpeedThroughWater},
    {0x21, 5, "trip", TripMileage},
    {0x22, 5, "log", TotalMileage},
    {0x23, 4, "water temperature", WaterTemperature},
    {0x25, 7, "log and trip", TotalAndTrip},
    {0x26, 7, "speed through water", SpeedThroughWater2},
    {0x27, 4, "water temperature", WaterTemperature2},
    {0x50, 5, "latitude", Latitude},
    {0x51, 5, "longitude", Longitude},
    {0x52, 4, "speed over ground", SpeedOverGround},
    {0x53, 3, "course over ground", CourseOverGround},
    {0x54, 4, "time", Time},
    {0x56, 4, "date", Date},
    {0x58, 8, "position", Position},
    {0x84, 9, "autopilot status", AutopilotStatus},
    {0x86, 4, "keystroke", Keystroke},
    {0x89, 5, "compass heading", CompassHeading},
    {0x9C, 4, "compass heading and rudder", HeadingAndRudder},
};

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

const char* AutopilotKeyName(std::uint8_t code) {
    // Linear search that returns the first entry with this code.
    for (const Key& key : kKeys) {
        if (key.code == code) return key.name;
    }
    return nullptr;
}

std::string DescribeDatagram(const std::uint8_t* bytes, std::size_t count) {
    // Checked first, so bytes[0] is never read when there are no bytes; otherwise bytes must hold
    // count bytes.
    if (count == 0) return "empty datagram";
    for (const Known& known : kKnown) {
        if (known.command != bytes[0]) continue;
        // The length must match exactly before the describe function runs, because each one reads
        // fixed offsets up to length - 1.
        if (count != known.length) {
            return Format("%s, but %zu bytes long where %zu were expected", known.name, count, known.length);
        }
        return known.describe(bytes);
    }
    // The command prints as two hex digits, so 0x37 gives "unknown datagram 37".
    return Format("unknown datagram %02X", bytes[0]);
}

}  // namespace vantrell
