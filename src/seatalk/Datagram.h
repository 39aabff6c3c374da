// SPDX-License-Identifier: GPL-3.0-or-later
// What a SeaTalk datagram is: the one place the sender's check, the gateway
// and the monitor learn it from.
//
// A datagram is 3 to 18 characters of nine bits. Only the first, the
// command byte, has the ninth bit (the command bit) set; it says what the
// datagram is about (0x00 depth, 0x84 autopilot status, 0x86 a keystroke).
// The low nibble of the second, the attribute byte, counts the characters
// after the third, so a datagram is 3 + (attribute & 0x0F) characters long
// and a listener knows where it ends from its first two bytes:
//
//   86 21 01 FE    command 86, attribute 21: 3 + 1 = 4 characters
//
// Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantrell {

inline constexpr std::size_t kMinDatagramLength = 3;
inline constexpr std::size_t kMaxDatagramLength = 18;

// The length of a datagram whose attribute (second) byte is attribute.
constexpr std::size_t DatagramLengthFor(std::uint8_t attribute) {
    return kMinDatagramLength + (attribute & 0x0F);
}

// The length bytes[0..count) must have to be one datagram, read from its
// attribute byte; nullopt while fewer than two bytes are known.
constexpr std::optional<std::size_t> ExpectedDatagramLength(const std::uint8_t* bytes, std::size_t count) {
    if (count < 2) return std::nullopt;
    return DatagramLengthFor(bytes[1]);
}

// True when bytes[0..count) is exactly one datagram by the length rule.
constexpr bool IsWholeDatagram(const std::uint8_t* bytes, std::size_t count) {
    const std::optional<std::size_t> expected = ExpectedDatagramLength(bytes, count);
    return expected && *expected == count;
}

}  // namespace vantrell
