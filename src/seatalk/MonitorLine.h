// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of the gateway's --monitor: one per datagram heard (or sent,
// or dropped), for a person watching the bus.
//
//   14:03:07.512  *86 11 01 FE                 keystroke from a remote control: auto
//   14:03:07.730  *00 02 00 64 00              depth 10.0 ft (3.05 m)
//   14:03:08.001  *84 06 2D                    dropped: cut short by the next command byte
//
// The time of day, the bytes in hex with the command byte marked '*', and
// what they mean. The byte column is as wide as a 9-byte datagram, so the
// meanings of the common datagrams line up; longer ones push theirs along.
// Pure functions: the caller reads the clock and writes the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DatagramAssembler.h"

namespace vantrell {

// A time of day, as the caller's clock and time zone give it.
struct TimeOfDay {
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;
};

// The line for a datagram heard on the bus, or sent by us (own), without a
// line end.
std::string FormatMonitorLine(const TimeOfDay& time, const std::uint8_t* bytes, std::size_t count, bool own);

// The line for what was heard of a datagram that was dropped.
std::string FormatMonitorDrop(const TimeOfDay& time, const std::uint8_t* bytes, std::size_t count,
                              DropReason reason);

}  // namespace vantrell
