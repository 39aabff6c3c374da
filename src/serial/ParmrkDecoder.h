// SPDX-License-Identifier: GPL-3.0-or-later
// What a Linux tty delivers with parity checking and marking on (INPCK,
// PARMRK), turned back into received characters.
//
// The line discipline marks every character the UART flagged by putting
// 0xFF 0x00 in front of it, and doubles a data byte 0xFF so that it cannot
// be taken for a mark:
//
//   b              b passed
//   0xFF 0xFF      0xFF passed
//   0xFF 0x00 b    b was flagged: a parity error, or a framing error
//   0xFF 0x00 0x00 a break, or a 0x00 flagged as above
//
// The flag does not say which error it was. The driver's counters do
// (TIOCGICOUNT), but only per read, not per character: the device says for
// each read whether the framing or the break count moved, and every flagged
// character of that read is then taken for the worse case (SerialDevice.h
// says why). A read may end in the middle of a sequence; the decoder keeps
// the start and finishes it with the next read, whose errors it goes by.
//
// A 0xFF followed by anything else cannot come from a line discipline with
// PARMRK; it passes as a data byte 0xFF and the byte after it is decoded
// afresh, so that a stream read while marking was being turned on or off
// loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SerialDevice.h"

namespace vantrell {

class ParmrkDecoder {
public:
    // Whether the driver's counters moved over the read being decoded.
    struct Errors {
        bool framing = false;
        bool breaks = false;
    };

    // Decodes the n bytes of one read into out, which must have room for n
    // characters, one more while Pending() (a 0xFF left over from the last
    // read may turn out to be data of its own). Returns how many it
    // completed. Each is Data, FramingError or Break with value and
    // parityError set; parity and atUs are left for the caller.
    std::size_t Decode(const std::uint8_t* bytes, std::size_t n, Errors errors, ReceivedChar* out);

    // A sequence begun but not finished by the last read.
    bool Pending() const { return m_state != State::Plain; }

    // Forgets a sequence begun (the input was flushed, marking turned off).
    // A lone 0xFF it held is handed back as data: true and byte set.
    bool Flush(std::uint8_t& byte);

private:
    enum class State { Plain, Escape, Marked };
    State m_state = State::Plain;
};

}  // namespace vantrell
