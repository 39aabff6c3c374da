// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sentence.h"

#include <cstdio>

#include "Datagram.h"
#include "DatagramText.h"

namespace vantrell {

namespace {

// Gives the value of one ASCII hex digit in either case, and -1 for any other character, which
// callers test for.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Case is folded for ASCII letters only, so any other byte, including those above 0x7F, must match
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

SentenceResult Refuse(std::string reason) {
    SentenceResult result;
    result.kind = SentenceResult::Kind::Refused;
    result.reason = std::move(reason);
    return result;
}

SentenceResult Ignore(std::string what) {
    SentenceResult result;
    result.kind = SentenceResult::Kind::Ignored;
    result.reason = std::move(what);
    return result;
}

}  // namespace

// Splits text at each comma and matches every word to names, ignoring case; a word may repeat. An
// empty word (an empty text, or a leading, doubled or trailing comma) or an unknown word fails the
// whole list, and chosen is written only on success, so the caller keeps its earlier choice. For
// example, "STALK,nmea" with {stalk, psmdst, nmea} gives {true, false, true}.
bool ParseFormatList(std::string_view text, const std::vector<std::string_view>& names, std::vector<bool>& chosen,
                     std::string& why) {
    std::vector<bool> parsed(names.size(), false);
    std::string list;
    for (const std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        const std::string_view word = text.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
        std::size_t found = 0;
        while (found < names.size() && !EqualsIgnoringCase(word, names[found])) ++found;
        if (found == names.size()) {
            why = word.empty() ? "an empty format in \"" + std::string(text) + "\" (formats: " + list + ")"
                               : "unknown format \"" + std::string(word) + "\" (formats: " + list + ")";
            return false;
        }
        parsed[found] = true;
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    chosen = parsed;
    return true;
}

bool ParseAcceptFormats(std::string_view text, AcceptFormats& formats, std::string& why) {
    std::vector<bool> chosen;
    // chosen follows the order of this name list, and the indices below depend on it.
    if (!ParseFormatList(text, {"stalk", "psmdst", "nmea"}, chosen, why)) return false;
    formats = AcceptFormats{chosen[0], chosen[1], chosen[2]};
    return true;
}

// XOR of every character between '$' and '*', neither one included.
std::uint8_t NmeaChecksum(std::string_view body) {
    std::uint8_t sum = 0;
    for (char c : body) sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
    return sum;
}

SentenceResult ParseSentence(std::string_view line, const AcceptFormats& formats) {
    if (line.empty()) return Ignore("an empty line");
    if (line[0] == '!') return Ignore("an encapsulated sentence");
    if (line[0] != '$') return Refuse("malformed: an NMEA sentence begins with '$'");

    // body runs from after '$' up to '*' or the end of the line, so the checksum covers exactly
    // the address and the fields.
    const std::size_t star = line.find('*');
    const std::string_view body = line.substr(1, star == std::string_view::npos ? star : star - 1);
    const std::size_t comma = body.find(',');
    const std::string_view address = body.substr(0, comma);
    const bool stalk = EqualsIgnoringCase(address, "STALK");
    const bool psmdst = EqualsIgnoringCase(address, "PSMDST");
    // Only these two addresses carry a datagram, and they match in any case, so "$stalk" counts
    // too; any other sentence is ignored rather than refused.
    if (!stalk && !psmdst) return Ignore("not a SeaTalk sentence");
    if ((psmdst && !formats.psmdst) || (stalk && !formats.stalk)) {
        SentenceResult result;
        result.kind = SentenceResult::Kind::NotAccepted;
        result.reason = std::string(psmdst ? "$PSMDST" : "$STALK") + " is not accepted (see --accept)";
        return result;
    }

    // The checksum is optional; when it is present it must be exactly the two characters after
    // '*', so anything after them is refused, and it is checked before any field is read.
    if (star != std::string_view::npos) {
        const std::string_view sum = line.substr(star + 1);
        if (sum.size() != 2 || HexDigit(sum[0]) < 0 || HexDigit(sum[1]) < 0) {
            return Refuse("malformed: the checksum after '*' is not two hex digits");
        }
        const unsigned found = static_cast<unsigned>(HexDigit(sum[0]) * 16 + HexDigit(sum[1]));
        const unsigned expected = NmeaChecksum(body);
        if (found != expected) return Refuse("bad checksum: expected " + HexByte(static_cast<std::uint8_t>(expected)) + ", found " + HexByte(static_cast<std::uint8_t>(found)));
    }

    if (comma == std::string_view::npos) return Refuse("malformed: no fields");
    SentenceResult result;
    std::size_t begin = comma + 1;
    // Each comma-separated field becomes one byte: a single digit is the low nibble with a zero
    // high nibble, so "1" gives 0x01 and "FE" gives 0xFE; an empty field, such as one after a
    // trailing comma, or one of three or more characters is refused.
    for (std::size_t field = 1;; ++field) {
        const std::size_t end = body.find(',', begin);
        const std::string_view text = body.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (text.empty()) return Refuse("malformed: field " + std::to_string(field) + " is empty");
        const int high = text.size() == 2 ? HexDigit(text[0]) : 0;
        const int low = HexDigit(text.back());
        if (text.size() > 2 || high < 0 || low < 0) {
            return Refuse("malformed: field " + std::to_string(field) + " " + QuoteLine(text) +
                          " is not one or two hex digits");
        }
        result.datagram.push_back(static_cast<std::uint8_t>(high * 16 + low));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }

    const std::size_t count = result.datagram.size();
    if (count < kMinDatagramLength) {
        return Refuse("not a valid datagram: " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                      ", at least 3 are needed");
    }
    // The datagram's own second byte fixes its length through DatagramLengthFor, and the sentence
    // must have exactly that many fields.
    const std::size_t expected = DatagramLengthFor(result.datagram[1]);
    if (count != expected) {
        return Refuse("not a valid datagram: the length nibble says " + std::to_string(expected) +
                      " bytes, the sentence has " + std::to_string(count));
    }
    result.kind = SentenceResult::Kind::Datagram;
    return result;
}

std::string FormatStalk(const std::uint8_t* bytes, std::size_t count) {
    std::string body = "STALK";
    for (std::size_t i = 0; i < count; ++i) body += "," + HexByte(bytes[i]);
    // The checksum is taken over the body without the leading '$', the same span ParseSentence
    // checks.
    return "$" + body + "*" + HexByte(NmeaChecksum(body)) + "\r\n";
}

// Wraps line in double quotes for messages: a double quote and a backslash get a backslash before
// them, printable ASCII is kept, and every other byte is written as \x with two uppercase hex
// digits.
std::string QuoteLine(std::string_view line) {
    std::string quoted = "\"";
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            quoted += c;
        } else {
            // Four characters plus the terminating NUL.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        }
    }
    return quoted + "\"";
}

}  // namespace vantrell
