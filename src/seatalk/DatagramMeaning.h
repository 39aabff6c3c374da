// SPDX-License-Identifier: GPL-3.0-or-later
// What the common SeaTalk datagrams say, in words, for the gateway's
// --monitor: depth, apparent wind, speed through water, water temperature,
// trip and log, position, speed and course over ground, time and date,
// autopilot status, keystrokes and heading.
//
// The values follow the widely used public description of SeaTalk that was
// worked out by watching the bus (Thomas Knauf's technical reference):
// which bytes hold a value, their order and scale. Where its words and its
// formula disagree, the reading that makes physical sense is taken and
// noted beside the code. Anything else is reported as not known, never
// guessed at.
//
// Text is plain ASCII ("deg", not a degree sign), so it reads the same in
// any terminal and in a log file. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrell {

// One line, without a line end, for bytes[0..count): for example
// "depth 12.3 ft (3.75 m)" or "keystroke from a remote control: +1".
// A command this knows but with the wrong length says so; a command it
// does not know is "unknown datagram 37".
std::string DescribeDatagram(const std::uint8_t* bytes, std::size_t count);

// The name of an autopilot key code (the third byte of datagram 86):
// "auto", "standby", "-10 and +10", ...; nullptr for a code not known.
const char* AutopilotKeyName(std::uint8_t code);

}  // namespace vantrell
