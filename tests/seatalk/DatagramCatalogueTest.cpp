// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramCatalogue.h"

#include <gtest/gtest.h>

#include <vector>

#include "MonitorLine.h"

namespace vantrell {
namespace {

struct Case {
    std::vector<std::uint8_t> bytes;
    const char* meaning;
};

// Datagrams with values worked out by hand from the public SeaTalk
// reference: each exercises a byte order, a scale, a nibble or a flag.
TEST(DatagramCatalogue, KnownDatagramsSayWhatTheyHold) {
    const Case cases[] = {
        {{0x00, 0x02, 0x00, 0x64, 0x00}, "depth 10.0 ft (3.05 m)"},
        {{0x00, 0x02, 0x41, 0x7B, 0x00}, "depth 12.3 ft (3.75 m), shallow alarm"},
        {{0x00, 0x02, 0x86, 0x10, 0x27}, "depth 1000.0 ft (304.80 m), anchor alarm, transducer defective, deep alarm"},
        {{0x10, 0x01, 0x00, 0x5A}, "apparent wind angle 45 deg starboard"},
        {{0x10, 0x01, 0x02, 0x1D}, "apparent wind angle 89.5 deg port"},
        {{0x10, 0x01, 0x00, 0x00}, "apparent wind angle 0 deg (ahead)"},
        {{0x10, 0x01, 0x01, 0x68}, "apparent wind angle 180 deg (astern)"},
        {{0x11, 0x01, 0x0C, 0x05}, "apparent wind speed 12.5 kn"},
        {{0x11, 0x01, 0x8C, 0x05}, "apparent wind speed 12.5 kn (shown in m/s)"},
        {{0x20, 0x01, 0x34, 0x00}, "speed through water 5.2 kn"},
        {{0x20, 0x01, 0x00, 0x01}, "speed through water 25.6 kn"},
        {{0x21, 0x02, 0xA0, 0x86, 0x01}, "trip 1000.00 nm"},
        {{0x22, 0x02, 0xD2, 0x04, 0x00}, "log 123.4 nm"},
        {{0x23, 0x01, 0x12, 0x40}, "water temperature 18 C (64 F)"},
        {{0x23, 0x41, 0x00, 0x00}, "water temperature sensor defective"},
        {{0x25, 0x14, 0x10, 0x27, 0x39, 0x30, 0x01}, "log 7553.6 nm, trip 778.81 nm"},
        {{0x26, 0x04, 0x0D, 0x02, 0xE0, 0x01, 0x40}, "speed through water 5.25 kn, average 4.80 kn"},
        {{0x26, 0x04, 0x0D, 0x02, 0xE0, 0x01, 0x80}, "speed through water 5.25 kn (not valid), sensor 2 4.80 kn"},
        {{0x27, 0x01, 0x3D, 0x01}, "water temperature 21.7 C"},
        {{0x27, 0x01, 0x32, 0x00}, "water temperature -5.0 C"},
        {{0x50, 0xA2, 0x34, 0x7D, 0x94}, "latitude 52 deg 52.45' S"},
        {{0x50, 0x02, 0x34, 0x7D, 0x14}, "latitude 52 deg 52.45' N"},
        {{0x51, 0x02, 0x04, 0x3A, 0x94}, "longitude 4 deg 51.78' E"},
        {{0x51, 0x02, 0x04, 0xF5, 0x01}, "longitude 4 deg 05.01' W"},
        {{0x52, 0x01, 0x3F, 0x00}, "speed over ground 6.3 kn"},
        {{0x53, 0xD0, 0x10}, "course over ground 123.5 deg magnetic"},
        {{0x53, 0x30, 0x2C}, "course over ground 358 deg magnetic"},
        {{0x54, 0x71, 0x0C, 0x0E}, "time 14:03:07 UTC"},
        {{0x54, 0xD1, 0xEE, 0x17}, "time 23:59:45 UTC"},
        {{0x56, 0x31, 0x11, 0x18}, "date 2024-03-17"},
        {{0x58, 0x25, 0x34, 0x56, 0x6B, 0x04, 0xD0, 0xD0}, "position 52 deg 22.123' N, 4 deg 53.456' E"},
        {{0x84, 0x06, 0x2D, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08},
         "autopilot auto, heading 90 deg, course 45 deg, rudder 2 deg port"},
        {{0x84, 0x46, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "autopilot standby, heading 91 deg, rudder amidships"},
        {{0x84, 0x26, 0x40, 0xC8, 0x08, 0x0C, 0x05, 0x00, 0x00},
         "autopilot track, heading 180 deg, course 190 deg, rudder 5 deg starboard, off course alarm, wind shift alarm"},
        {{0x84, 0x16, 0x80, 0x0B, 0x04, 0x00, 0x00, 0x00, 0x00},
         "autopilot wind vane, heading 90 deg, course 185.5 deg, rudder amidships"},
        {{0x86, 0x11, 0x01, 0xFE}, "keystroke from a remote control: auto"},
        {{0x86, 0x11, 0x02, 0xFD}, "keystroke from a remote control: standby"},
        {{0x86, 0x11, 0x03, 0xFC}, "keystroke from a remote control: track"},
        {{0x86, 0x11, 0x05, 0xFA}, "keystroke from a remote control: -1"},
        {{0x86, 0x11, 0x06, 0xF9}, "keystroke from a remote control: -10"},
        {{0x86, 0x11, 0x07, 0xF8}, "keystroke from a remote control: +1"},
        {{0x86, 0x11, 0x08, 0xF7}, "keystroke from a remote control: +10"},
        {{0x86, 0x11, 0x21, 0xDE}, "keystroke from a remote control: -1 and -10 (port tack)"},
        {{0x86, 0x01, 0x46, 0xB9}, "keystroke from an ST1000+ or ST2000+ autopilot: -10 held over 1 s"},
        {{0x86, 0x21, 0x84, 0x7B}, "keystroke from an ST4000+ or ST600R autopilot: +1, -1, +10 or -10 released"},
        {{0x86, 0x11, 0x05, 0xFB}, "keystroke from a remote control: -1 (check byte FB, should be FA)"},
        {{0x86, 0x11, 0x99, 0x66}, "keystroke from a remote control: key code 99"},
        {{0x89, 0x02, 0x2D, 0x00, 0x20}, "compass heading 90 deg"},
        {{0x89, 0x42, 0x2D, 0x00, 0x20}, "compass heading 90.5 deg"},
        {{0x89, 0x02, 0x2D, 0x5A, 0x22}, "compass heading 90 deg, locked steering 45 deg"},
        {{0x9C, 0x01, 0x2D, 0x00}, "compass heading 90 deg, rudder amidships"},
        {{0x9C, 0x21, 0x2D, 0xFE}, "compass heading 270 deg, rudder 2 deg port"},
        {{0x9C, 0xC1, 0x2D, 0x05}, "compass heading 92 deg, rudder 5 deg starboard"},
        {{0x57, 0x70, 0x02}, "7 satellites, horizontal dilution 2"},
        {{0x82, 0x05, 0x27, 0xD8, 0x18, 0xE7, 0x00, 0xFF}, "target waypoint WP10"},
        {{0x82, 0x05, 0x27, 0xD8, 0x18, 0xE7, 0x00, 0xFE}, "target waypoint WP10 (check bytes wrong)"},
        {{0x85, 0x56, 0x10, 0x42, 0x16, 0x20, 0x1F, 0x00, 0xE0},
         "to waypoint: cross-track error 2.61 nm, steer left, bearing 230 deg magnetic, distance 5.13 nm"},
        {{0x85, 0x06, 0x00, 0x08, 0x00, 0x00, 0x40, 0x00, 0xBF}, "to waypoint: no values"},
        {{0x85, 0x06, 0x00, 0x08, 0x10, 0x20, 0x04, 0x00, 0xFB}, "to waypoint: distance 51.3 nm"},
        {{0x99, 0x00, 0x02}, "magnetic variation 2 deg W"},
        {{0x99, 0x00, 0xFD}, "magnetic variation 3 deg E"},
        {{0x05, 0x03, 0x01, 0x01, 0x10, 0xFD}, "engine 272 RPM, pitch -3% (starboard)"},
        {{0x24, 0x02, 0x00, 0x00, 0x86}, "mileage and speed in kilometres and km/h"},
        {{0x30, 0x00, 0x08}, "lamp intensity L2"},
        {{0x80, 0x00, 0x00}, "lamp intensity L0 (off)"},
        {{0x59, 0x22, 0x3B, 0x3B, 0x49}, "count-down timer 9:59:59"},
        {{0x88, 0x03, 0x01, 0x05, 0x09, 0x01}, "autopilot parameter 1: 5 (from 1 to 9)"},
        {{0x05, 0x03, 0x03, 0x01, 0x10, 0x00}, "engine RPM and pitch: 03 01 10 00"},
        {{0x6E, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "man overboard"},
        {{0xA2, 0x44, 0x00, 0x57, 0x50, 0x31, 0x30}, "arrival at waypoint WP10, arrival circle entered"},
        {{0x01, 0x05, 0x04, 0xBA, 0x20, 0x28, 0x01, 0x00}, "equipment ID: 04 BA 20 28 01 00"},
        {{0xA4, 0x02, 0x00, 0x00, 0x00}, "device query: 00 00 00"},
        {{0xA4, 0x03, 0x00, 0x00, 0x00, 0x00}, "device query, but 6 bytes long where 5 or 9 were expected"},
        {{0x37, 0x00, 0x00}, "unknown datagram 37"},
        {{0x00, 0x01, 0x00, 0x00}, "depth, but 4 bytes long where 5 were expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "datagram " << std::hex << int{c.bytes[0]});
        EXPECT_EQ(DescribeDatagram(c.bytes.data(), c.bytes.size()), c.meaning);
    }
}

// Every documented command has a name and lengths the length rule allows;
// no command is listed twice.
TEST(DatagramCatalogue, EveryKindIsOneCommandWithLengthsTheLengthRuleAllows) {
    std::size_t kinds = 0;
    for (const DatagramKind* kind = DatagramKindsBegin(); kind != DatagramKindsEnd(); ++kind, ++kinds) {
        SCOPED_TRACE(testing::Message() << "command " << std::hex << int{kind->command});
        EXPECT_EQ(FindDatagramKind(kind->command), kind);
        EXPECT_STRNE(kind->name, "");
        EXPECT_NE(kind->lengths, 0);
        EXPECT_EQ(kind->lengths >> 16, 0);
    }
    EXPECT_GE(kinds, 59u) << "the reference documents about sixty";
    EXPECT_EQ(FindDatagramKind(0x37), nullptr);
}

TEST(MonitorLine, TimeMarkedBytesAndMeaningInColumns) {
    const TimeOfDay time{14, 3, 7, 512};
    const std::vector<std::uint8_t> key = {0x86, 0x11, 0x01, 0xFE};
    const std::vector<std::uint8_t> status = {0x84, 0x06, 0x2D, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08};
    const std::vector<std::uint8_t> longer = {0x25, 0x14, 0x10, 0x27, 0x39, 0x30, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(FormatMonitorLine(time, key.data(), key.size(), false),
              "14:03:07.512  *86 11 01 FE                 keystroke from a remote control: auto");
    EXPECT_EQ(FormatMonitorLine(time, status.data(), status.size(), true),
              "14:03:07.512  *84 06 2D 5A 02 00 FE 00 08  "
              "autopilot auto, heading 90 deg, course 45 deg, rudder 2 deg port (ours)");
    EXPECT_EQ(FormatMonitorLine({9, 0, 0, 5}, longer.data(), longer.size(), false),
              "09:00:00.005  *25 14 10 27 39 30 01 00 00 00  log and trip, but 10 bytes long where 7 were expected");
    EXPECT_EQ(FormatMonitorDrop(time, key.data(), 2, DropReason::CutByCommandByte),
              "14:03:07.512  *86 11                       dropped: cut short by the next command byte");
}

}  // namespace
}  // namespace vantrell
