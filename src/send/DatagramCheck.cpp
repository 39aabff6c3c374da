// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramCheck.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "Datagram.h"
#include "DatagramText.h"
#include "TerminalText.h"
#include "TokenScan.h"

namespace vantrell {

namespace {

// A token longer than this is shown by its start: a megabyte of one token
// says nothing more than its first bytes do.
constexpr std::size_t kShownTokenBytes = 24;

// Joins the count and unit, adding "s" unless n is 1: CountOf(0, "byte") gives "0 bytes" and
// CountOf(1, "byte") gives "1 byte".
std::string CountOf(std::size_t n, const char* unit) {
    return std::to_string(n) + ' ' + unit + (n == 1 ? "" : "s");
}

// "token 2 '2l' (line 1, column 4)"
std::string Where(std::string_view script, std::size_t nToken, std::string_view token, std::size_t offset,
                  bool bUtf8) {
    std::size_t nLine = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (script[i] == '\n') {
            ++nLine;
            lineStart = i + 1;
        }
    }
    // The token is cut before Printable sees it, so a huge token costs only its first 24 bytes;
    // "..." marks that it was cut.
    std::string shown = Printable(token.substr(0, kShownTokenBytes), bUtf8);
    if (token.size() > kShownTokenBytes) shown += "...";
    return "token " + std::to_string(nToken) + " '" + shown + "' (line " + std::to_string(nLine) + ", column " +
           std::to_string(offset - lineStart + 1) + ")";
}

}  // namespace

DatagramVerdict CheckDatagram(std::string_view script, bool bUtf8) {
    // The byte order mark goes before the scan, so every offset, line and column in a message
    // counts from what remains.
    script = WithoutByteOrderMark(script);

    std::size_t nTokens = 0;
    std::vector<std::uint8_t> bytes;
    std::string strFirstBad;
    std::size_t nBad = 0;
    std::optional<std::size_t> expected;
    std::string strFirstExtra;

    ForEachToken(script, [&](std::string_view token, std::size_t offset) {
        // Returning true keeps the scan going; an empty token is not counted, so token numbers
        // skip it.
        if (token.empty()) return true;  // two separators in a row
        ++nTokens;
        if (!IsPlainByte(token)) {
            // Every bad token is counted, but only the first is located, which gives "token 2 ...
            // nor are 3 more".
            if (nBad++ == 0) strFirstBad = Where(script, nTokens, token, offset, bUtf8);
            return true;
        }
        // Only tokens that IsPlainByte accepts reach this line, and only the low eight bits of the
        // scanned value are kept.
        bytes.push_back(static_cast<std::uint8_t>(*ScanHexToken(token) & 0xFF));
        // The length is asked for until ExpectedDatagramLength gives one; after that it stays
        // fixed.
        if (!expected) expected = ExpectedDatagramLength(bytes.data(), bytes.size());
        // This matches exactly once, at the first byte past the expected length. For 86 21 01 FE
        // 00 the length is 4, so the fifth token is recorded.
        if (expected && bytes.size() == *expected + 1) strFirstExtra = Where(script, nTokens, token, offset, bUtf8);
        return true;
    });

    DatagramVerdict verdict;
    // Bad tokens are reported before any length rule, since a skipped token already changes the
    // count.
    if (nBad != 0) {
        verdict.strText = strFirstBad + " is not a byte written as 86, 0x86 or 86h (at most two hex digits)";
        if (nBad > 1) verdict.strText += ", nor are " + std::to_string(nBad - 1) + " more";
        return verdict;
    }
    if (bytes.empty()) {
        verdict.strText = "the script holds no bytes; a datagram has 3 to 18";
        return verdict;
    }
    if (bytes.size() < kMinDatagramLength) {
        verdict.strText = "the script holds " + CountOf(bytes.size(), "byte") + "; a datagram has at least 3";
        return verdict;
    }
    // This relies on expected being set once at least kMinDatagramLength bytes exist. For an
    // attribute byte of 21 the length is 4, and the message reads "(3 + 1)".
    const std::string strRule = "its attribute byte " + HexByte(bytes[1]) + " makes a datagram of " +
                                std::to_string(*expected) + " (3 + " +
                                std::to_string(*expected - kMinDatagramLength) + ")";
    if (!IsWholeDatagram(bytes.data(), bytes.size())) {
        verdict.strText = "the script holds " + CountOf(bytes.size(), "byte") + ", but " + strRule;
        // strFirstExtra is filled only when bytes outran the length, so it is read only then.
        if (bytes.size() > *expected) verdict.strText += "; the first one too many is " + strFirstExtra;
        return verdict;
    }
    verdict.bOk = true;
    verdict.strText = "one datagram of " + CountOf(bytes.size(), "byte") + " (attribute byte " + HexByte(bytes[1]) +
                      ": 3 + " + std::to_string(*expected - kMinDatagramLength) + ")";
    return verdict;
}

}  // namespace vantrell
