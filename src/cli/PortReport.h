// SPDX-License-Identifier: GPL-3.0-or-later
// How the command-line programs name a port and say why it cannot be used.
//
// A port is named as the user asked for it, with the device it mapped to
// ("COM1 (/dev/ttyS0)"); a path from the command line is shown escaped,
// since it is the user's text and may hold anything. A failure gets one
// message that says what the user can do about it: join the dialout group,
// free the port, use another UART.
#pragma once

#include <iosfwd>
#include <string>

namespace vantrell {

class CSeaTalkPort;

// "COM1 (/dev/ttyS0)", "/dev/serial/by-id/usb-... (/dev/ttyUSB0)", or the
// name alone when it is the path and udev made no stable name for it.
std::string PortLabel(const CSeaTalkPort& port);

// " (text)", or nothing when text is empty.
std::string InParens(const std::string& strText);

// Writes, after "program: ", why port cannot be used (port.LastError()).
// A UART without parity opens like any other and fails only when the first
// byte asks for parity, so that failure is reported here too: the port is
// as unusable for SeaTalk as one that did not open.
void ReportPortFailure(const CSeaTalkPort& port, const char* program, std::ostream& err);

}  // namespace vantrell
