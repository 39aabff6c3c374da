// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonitorLine.h"

#include <cstdio>

#include "DatagramCatalogue.h"
#include "DatagramText.h"

namespace vantrell {

namespace {

// "*84 06 2D 5A 02 00 FE 00 08" is 27 characters.
constexpr std::size_t kByteColumn = 27;

std::string Line(const TimeOfDay& time, const std::uint8_t* bytes, std::size_t count, const std::string& meaning) {
    char stamp[16];
    // The modulo keeps each field within its width, so the stamp is at most 12 characters and
    // always fits the 16-byte buffer without snprintf cutting it short.
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", time.hour % 100, time.minute % 100,
                  time.second % 100, time.millisecond % 1000);
    std::string line = stamp;
    line += "  ";
    std::string hex = HexBytes(bytes, count, true);
    // Example: "*00 02 00 64 00" is 15 characters, so 12 blanks follow it; hex of 27 or more
    // characters gets no padding.
    if (hex.size() < kByteColumn) hex.append(kByteColumn - hex.size(), ' ');
    line += hex;
    line += "  ";
    line += meaning;
    return line;
}

}  // namespace

std::string FormatMonitorLine(const TimeOfDay& time, const std::uint8_t* bytes, std::size_t count, bool own) {
    std::string meaning = DescribeDatagram(bytes, count);
    // The marker goes after the decoded meaning, so the line still reads as the bus description
    // first.
    if (own) meaning += " (ours)";
    return Line(time, bytes, count, meaning);
}

std::string FormatMonitorDrop(const TimeOfDay& time, const std::uint8_t* bytes, std::size_t count,
                              DropReason reason) {
    // The dropped bytes keep the same byte column, and the reason text takes the meaning's place.
    return Line(time, bytes, count, std::string("dropped: ") + DropReasonText(reason));
}

}  // namespace vantrell
