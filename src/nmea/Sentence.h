// SPDX-License-Identifier: GPL-3.0-or-later
// NMEA 0183 sentences that carry SeaTalk datagrams, in and out.
//
//   $STALK,86,11,01,FE*4D
//
// is datagram 86 11 01 FE: the first field is the command byte, the others
// follow in order, each as one or two hex digits in either case (SignalK
// writes 0x0E as "e"). ShipModul's multiplexers use $PSMDST with the same
// fields. The checksum, the XOR of every character between '$' and '*' in
// two hex digits, is optional on input and verified when present, as the
// SeaTalk-NMEA bridges do; on output it is always there, in upper case like
// the fields, and the sentence ends in CR LF.
//
// An accepted sentence is exactly one datagram, valid by the length rule
// (3 to 18 bytes, as many as the length nibble says), or it is refused with
// a reason that names what is wrong. Other sentences (a $GPRMC from a
// plotter, an !AIVDM) are not refused but ignored: they are not for the bus,
// and a plotter that sends everything it has must not flood the log.
//
// A sentence is at most 82 characters, CR LF included; LineSplitter.h
// splits a byte stream into such lines. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

// Which sentences --accept lets in.
struct AcceptFormats {
    bool stalk = true;
    bool psmdst = false;
    bool nmea = false;  // standard sentences, translated into datagrams
};

// Reads --accept's value, a comma-separated list of "stalk", "psmdst" and
// "nmea" in any case ("stalk,nmea"). False, with why naming the word that
// is wrong, for an empty list or an unknown word.
bool ParseAcceptFormats(std::string_view text, AcceptFormats& formats, std::string& why);

// Reads a comma-separated list of words from names, in any case, into
// chosen (one flag for each of names). False, with why ("unknown format
// \"x\" (formats: stalk, nmea)"), for an empty list, an empty word or an
// unknown one. The option parsers of --accept and --output share it.
bool ParseFormatList(std::string_view text, const std::vector<std::string_view>& names, std::vector<bool>& chosen,
                     std::string& why);

struct SentenceResult {
    enum class Kind {
        Datagram,  // datagram holds it
        Refused,   // a SeaTalk sentence that is wrong: reason says how
        Ignored,   // not a SeaTalk sentence, or an empty line: reason says what it is
        // A SeaTalk sentence of a format --accept does not name: passed
        // over, not refused, since a sender may well write every command in
        // both formats for gateways of either kind (SignalK's autopilot
        // plugin does) and means it to reach the bus once.
        NotAccepted,
    };
    Kind kind = Kind::Ignored;
    std::vector<std::uint8_t> datagram;
    std::string reason;
};

// Reads one line (without its line end). A format that is not accepted
// comes out as NotAccepted, with the reason "$PSMDST is not accepted (see
// --accept)". Refusal reasons, for example:
//   "malformed: field 3 \"1F4\" is not one or two hex digits"
//   "bad checksum: expected 4D, found 4E"
//   "not a valid datagram: the length nibble says 4 bytes, the sentence has 5"
SentenceResult ParseSentence(std::string_view line, const AcceptFormats& formats);

// The XOR of the characters of body (what lies between '$' and '*').
std::uint8_t NmeaChecksum(std::string_view body);

// "$STALK,86,11,01,FE*4D\r\n" for bytes[0..count).
std::string FormatStalk(const std::uint8_t* bytes, std::size_t count);

// line as it can go into a one-line message: in double quotes, with
// backslash, quote and every byte outside printable ASCII escaped (\xNN).
std::string QuoteLine(std::string_view line);

}  // namespace vantrell
