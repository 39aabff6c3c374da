// SPDX-License-Identifier: GPL-3.0-or-later
// Every SeaTalk command byte the public description of SeaTalk documents
// (Thomas Knauf's technical reference, about sixty of them): its name, the
// lengths a datagram of it has, and what it says in words, for the
// gateway's --monitor and the sender's dry run.
//
// The values themselves are read and written by DatagramValues.h; this
// adds the words, and for the commands without typed values (an equipment
// ID, a version string, the course computer's status) says what their
// bytes hold as far as the reference knows it. A command it does not know is
// named as such ("unknown datagram 37"), never guessed at.
//
// Text is plain ASCII ("deg", not a degree sign), so it reads the same in
// any terminal and in a log file. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrell {

struct DatagramKind {
    std::uint8_t command = 0;
    const char* name = "";        // "depth below transducer"
    // The lengths a datagram of this command has: bit n set for 3 + n
    // bytes. Most have one; a few (the device queries, the GPS fix
    // details) come in several forms.
    std::uint16_t lengths = 0;
    bool HasLength(std::size_t length) const {
        return length >= 3 && length <= 18 && (lengths >> (length - 3) & 1u) != 0;
    }
};

// The kind for command, or nullptr when the reference does not document it.
const DatagramKind* FindDatagramKind(std::uint8_t command);

// Every documented kind, in order of command byte.
const DatagramKind* DatagramKindsBegin();
const DatagramKind* DatagramKindsEnd();

// One line, without a line end, for bytes[0..count): for example
// "depth 12.3 ft (3.75 m)" or "keystroke from a remote control: +1".
// A command this knows but with a length it never has says so; a command
// it does not know is "unknown datagram 37".
std::string DescribeDatagram(const std::uint8_t* bytes, std::size_t count);

// The name of an autopilot key code (the third byte of datagram 86):
// "auto", "standby", "-10 and +10", ...; nullptr for a code not known.
const char* AutopilotKeyName(std::uint8_t code);

}  // namespace vantrell
