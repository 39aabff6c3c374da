// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramText.h"

namespace vantrell {

std::string HexByte(std::uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count, bool markCommand) {
    std::string text;
    // Three characters for each byte (two digits and a blank) plus one for the '*', so the string
    // never reallocates.
    text.reserve(count * 3 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        if (i == 0 && markCommand) text += '*';
        text += HexByte(bytes[i]);
    }
    return text;
}

}  // namespace vantrell
