// SPDX-License-Identifier: GPL-3.0-or-later
// The check vantrell-send runs on every pass before its first byte goes out.
//
// The bus is shared with an autopilot, and a script that is not what its
// author meant still sends something: "86 2l 01 FE" sends 86 02 01 FE
// (the scan stops at the l), "1234" sends 34, a missing byte leaves a
// listener waiting for the rest of a datagram and taking the next one's
// command byte for it. So a pass goes out only when
//
//   - every number in it is one byte written plainly (IsPlainByte: 86,
//     0x86, 0X86, +86, -1, 86h), and
//   - its bytes are exactly one SeaTalk datagram: as many as its attribute
//     byte says (3 + the low four bits of the second byte, 3 to 18).
//
// --no-check skips it, and the dialog never runs it.
#pragma once

#include <string>
#include <string_view>

namespace vantrell {

struct DatagramVerdict {
    bool bOk = false;
    // What the pass is ("one datagram of 4 bytes, as its attribute byte 21
    // says: 3 + 1"), or what is wrong and where, token and line included.
    std::string strText;
};

// The verdict on script (a whole pass). Token texts in strText are made
// printable (bUtf8 as for Printable) and cut short when long.
DatagramVerdict CheckDatagram(std::string_view script, bool bUtf8);

}  // namespace vantrell
