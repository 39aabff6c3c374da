// SPDX-License-Identifier: GPL-3.0-or-later
// Datagram bytes as people read them, in messages, the monitor and tests:
// two upper-case hex digits a byte, blank-separated, the command byte
// marked '*' where it helps to see it ("*86 11 01 FE").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrell {

// "0E"
std::string HexByte(std::uint8_t byte);

// "86 11 01 FE", or "*86 11 01 FE" with markCommand.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count, bool markCommand = false);

inline std::string HexBytes(const std::vector<std::uint8_t>& bytes, bool markCommand = false) {
    return HexBytes(bytes.data(), bytes.size(), markCommand);
}

}  // namespace vantrell
