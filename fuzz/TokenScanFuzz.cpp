// SPDX-License-Identifier: GPL-3.0-or-later
// The token scan against a second, deliberately plain reading of how C's
// "%x" takes a number from a token: skip white space, an optional sign, an
// optional 0x prefix, hex digits modulo 2^32, negate after '-'. The two
// must agree on every input, and the command-bit rule must give the first
// byte a parity bit of 1 and every later byte 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "SeaTalkWire.h"
#include "TokenScan.h"

namespace {

std::optional<std::uint32_t> ReferenceScan(std::string_view text) {
    std::size_t i = 0;
    auto byte = [&](std::size_t k) -> int { return k < text.size() ? static_cast<unsigned char>(text[k]) : -1; };
    while (byte(i) >= 0x09 && byte(i) <= 0x0D) ++i;
    bool minus = false;
    if (byte(i) == '-' || byte(i) == '+') {
        minus = byte(i) == '-';
        ++i;
    }
    if (byte(i) == '0' && (byte(i + 1) == 'x' || byte(i + 1) == 'X')) i += 2;
    std::uint64_t value = 0;
    int digits = 0;
    for (;; ++i) {
        const int c = byte(i);
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        value = (value * 16 + static_cast<std::uint64_t>(d)) % (1ull << 32);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (minus) value = ((1ull << 32) - value) % (1ull << 32);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> got = vantrell::ScanHexToken(token);
    const std::optional<std::uint32_t> want = ReferenceScan(token);
    if (got.has_value() != want.has_value()) std::abort();
    if (!got) return 0;
    if (static_cast<std::uint32_t>(*got) != *want) std::abort();

    const auto low = static_cast<std::uint8_t>(*want & 0xFF);
    for (const bool first : {true, false}) {
        const vantrell::Parity parity =
            vantrell::ChooseOddParity(*got, first) ? vantrell::Parity::Odd : vantrell::Parity::Even;
        if (vantrell::ParityBit(low, parity) != first) std::abort();
    }
    return 0;
}
