// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramValues.h"

#include <gtest/gtest.h>

#include <vector>

#include "DatagramText.h"

namespace vantrell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Real datagrams (from the reference's worked examples and from
// instruments' logs) read into values and written back byte for byte. A
// heading's quarter is the whole quarters in it, as instruments send it;
// bytes that spell a heading the long way (0 quarters and 45 steps for 90
// degrees) read the same but are written the short way.
TEST(DatagramValues, RealDatagramsReadAndWriteBackUnchanged) {
    const Bytes cases[] = {
        {0x00, 0x02, 0x00, 0x64, 0x00},
        {0x00, 0x02, 0xC7, 0x39, 0x74},
        {0x10, 0x01, 0x02, 0x1D},
        {0x11, 0x01, 0x8C, 0x05},
        {0x20, 0x01, 0x00, 0x41},
        {0x21, 0x02, 0xA0, 0x86, 0x01},
        {0x22, 0x02, 0x87, 0x1F, 0x00},
        {0x23, 0x41, 0x0E, 0x39},
        {0x25, 0x14, 0x10, 0x27, 0x39, 0x30, 0x01},
        {0x26, 0x04, 0x0D, 0x02, 0xE0, 0x01, 0x83},
        {0x27, 0x01, 0x3D, 0x01},
        {0x50, 0x02, 0x34, 0x7D, 0x94},
        {0x51, 0x02, 0x04, 0xF5, 0x01},
        {0x52, 0x01, 0x3F, 0x00},
        {0x53, 0xD0, 0x10},
        {0x54, 0xD1, 0xEE, 0x17},
        {0x56, 0x31, 0x11, 0x18},
        {0x57, 0x70, 0x02},
        {0x58, 0x25, 0x34, 0x56, 0x6B, 0x04, 0xD0, 0xD0},
        {0x82, 0x05, 0x27, 0xD8, 0x18, 0xE7, 0x00, 0xFF},
        {0x84, 0x36, 0xD8, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x84, 0x86, 0x2C, 0x5A, 0x0A, 0x0C, 0x05, 0x00, 0x00},
        {0x85, 0x56, 0x10, 0x42, 0x16, 0x20, 0x1F, 0x00, 0xE0},
        {0x85, 0x06, 0x00, 0x08, 0x10, 0x20, 0x04, 0x00, 0xFB},
        {0x86, 0x11, 0x07, 0xF8},
        {0x89, 0x32, 0x18, 0x5A, 0x22},
        {0x89, 0x72, 0x18, 0x00, 0x20},
        {0x99, 0x00, 0xFE},
        {0x9C, 0xC1, 0x2C, 0x05},
        {0x9C, 0x51, 0x00, 0xFE},
        {0x05, 0x03, 0x02, 0xFE, 0xF0, 0x03},
        {0x24, 0x02, 0x00, 0x00, 0x06},
        {0x30, 0x00, 0x0C},
        {0x59, 0x22, 0x3B, 0x3B, 0x49},
        {0x66, 0x00, 0x81},
        {0x87, 0x00, 0x02},
        {0x88, 0x03, 0x01, 0x05, 0x09, 0x01},
        {0x91, 0x00, 0x07},
        {0x92, 0x02, 0x01, 0x06, 0x00},
        {0xA2, 0x24, 0x00, 0x57, 0x50, 0x31, 0x30},
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(HexBytes(bytes));
        const std::optional<DatagramValue> value = DecodeDatagram(bytes.data(), bytes.size());
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(CommandOf(*value), bytes[0]);
        EXPECT_EQ(HexBytes(EncodeDatagram(*value)), HexBytes(bytes));
    }
}

// Values written as datagrams: each checks a scale, a byte order, a
// rounding or a limit against bytes worked out by hand from the reference.
TEST(DatagramValues, ValuesBecomeTheReferencesBytes) {
    NavigationToWaypoint example;  // the reference's own example
    example.crossTrackNauticalMiles = 2.61;
    example.bearingDegrees = 230;
    example.distanceNauticalMiles = 5.13;
    NavigationToWaypoint far;
    far.distanceNauticalMiles = 51.3;
    far.bearingDegrees = 359.5;
    far.bearingTrue = true;
    far.crossTrackNauticalMiles = 0.05;
    far.steerRight = true;
    AutopilotStatus status;
    status.headingDegrees = 0;
    status.turningRight = true;  // heading 0 with the top bit set: 270 + 88 + 2
    const struct {
        DatagramValue value;
        const char* bytes;
    } cases[] = {
        {Depth{12.34}, "00 02 00 7B 00"},
        {Depth{9999}, "00 02 00 FF FF"},  // clamped; FitsDatagram says so beforehand
        {ApparentWindAngle{-10}, "10 01 02 BC"},
        {ApparentWindSpeed{12.96}, "11 01 0D 00"},  // 13.0: the tenth carries into the knots
        {WaterTemperature{-5}, "27 01 32 00"},
        {Latitude{52, 52.449, true}, "50 02 34 7D 94"},
        {MagneticCourseOverGround{359.9}, "53 00 00"},  // rounds to 360, which is 0
        {MagneticCourseOverGround{123.5}, "53 D0 10"},
        {GpsTime{23, 59, 45}, "54 D1 EE 17"},
        {GpsDate{2024, 3, 17}, "56 31 11 18"},
        {WaypointName{"wp-7"}, "82 05 27 D8 78 87 00 FF"},  // "WP7" padded: WP70
        {example, "85 56 10 42 16 20 1F 00 E0"},
        {far, "85 56 00 3B 1B 20 47 00 B8"},
        {MagneticVariation{-2}, "99 00 02"},
        {status, "84 F6 2C 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HexBytes(EncodeDatagram(c.value)), c.bytes);
    }
}

TEST(DatagramValues, WaypointNamesKeepTheLastFourCharactersTheDatagramCarries) {
    const struct {
        const char* name;
        const char* carried;
    } cases[] = {
        {"WP12", "WP12"}, {"harbour entrance", "ANCE"}, {"7", "7000"}, {"", "0000"}, {"A-1 B", "A1B0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaypointNameFor(c.name), c.carried);
    }
}

TEST(DatagramValues, AValueTooLargeForItsDatagramIsSaidNotClamped) {
    NavigationToWaypoint wide;
    wide.crossTrackNauticalMiles = 41;
    NavigationToWaypoint far;
    far.distanceNauticalMiles = 500;
    const struct {
        DatagramValue value;
        const char* why;  // "" when it fits
    } cases[] = {
        {Depth{6553.5}, ""},
        {Depth{6553.6}, "a depth of 6553.6 ft is more than the 6553.5 ft datagram 00 can carry"},
        {ApparentWindSpeed{128}, "a wind speed of 128.0 kn is more than the 127.9 kn datagram 11 can carry"},
        {wide, "a cross-track error of 41.00 nm is more than the 40.95 nm datagram 85 can carry"},
        {far, "a distance of 500.0 nm is more than the 409.5 nm datagram 85 can carry"},
        {WaterTemperature{-11}, "a water temperature of -11.0 C is below the -10.0 C datagram 27 can carry"},
        {SpeedOverGround{12.3}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string why;
        EXPECT_EQ(FitsDatagram(c.value, why), std::string(c.why).empty());
        EXPECT_EQ(why, c.why);
    }
}

// A wrong length, a command without typed values, or a value the reference
// gives no meaning for.
TEST(DatagramValues, AWrongLengthOrACommandWithoutValuesDecodesToNothing) {
    const Bytes cases[] = {{0x00, 0x01, 0x00, 0x00},       {0x86, 0x21, 0x01, 0xFE, 0x00},
                           {0x01, 0x05, 0, 0, 0, 0, 0, 0}, {0x37, 0x00, 0x00},
                           {0x30, 0x00, 0x05},             {0x24, 0x02, 0x00, 0x00, 0x07},
                           {0x05, 0x03, 0x03, 0x01, 0x10, 0x00}};
    for (const Bytes& bytes : cases) EXPECT_FALSE(DecodeDatagram(bytes.data(), bytes.size()).has_value()) << HexBytes(bytes);
}

}  // namespace
}  // namespace vantrell
