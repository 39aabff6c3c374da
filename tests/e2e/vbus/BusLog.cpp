// SPDX-License-Identifier: GPL-3.0-or-later
#include "BusLog.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vantrell::e2e {

namespace {

// Formats nanoseconds as milliseconds to three decimals, e.g. 2291667 ns prints as "2.292 ms".
std::string Ms(std::int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(ns) / 1e6);
    return buf;
}

std::string Hex(std::uint8_t value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

// The first word is the event kind and every later word must be key=value. A word with no '=' or
// with '=' first rejects the whole line, a repeated key keeps its last value, and a line without t
// is rejected.
std::optional<BusEvent> ParseLine(const std::string& line) {
    std::istringstream words(line);
    BusEvent event;
    if (!(words >> event.kind)) return std::nullopt;
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos || eq == 0) return std::nullopt;
        event.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (event.fields.count("t") == 0) return std::nullopt;
    // A t that does not parse becomes -1, a missing pid 0, and a missing or unparsable fd -1.
    event.t = event.Number("t", -1);
    event.pid = static_cast<int>(event.Number("pid"));
    event.fd = static_cast<int>(event.Number("fd", -1));
    return event;
}

// The ninth bit of a byte under the logged settings, through the same frame
// a UART would send.
std::optional<SeaTalkChar> Decode(const BusEvent& write, std::uint8_t value, std::string& why) {
    const std::string parity = write.Text("parity");
    // Absent fields read as 0 here, so a write that logged no bits or stop fails this test, and
    // the message then shows empty text.
    if (write.Number("bits") != 8 || write.Number("stop") != 1) {
        why = "sent with " + write.Text("bits") + " data bits and " + write.Text("stop") + " stop bits";
        return std::nullopt;
    }
    const std::map<std::string, Parity> parities = {
        {"odd", Parity::Odd}, {"even", Parity::Even}, {"mark", Parity::Mark}, {"space", Parity::Space}};
    const auto it = parities.find(parity);
    if (it == parities.end()) {
        why = "sent with parity " + parity + ", not odd, even, mark or space";
        return std::nullopt;
    }
    // When DecodeFrame gives nothing, why is set and the empty result is returned.
    const auto ch = DecodeFrame(EncodeFrame(value, it->second));
    if (!ch) why = "does not frame";
    return ch;
}

}  // namespace

// strtoll with base 0 takes decimal, 0x hex and leading-0 octal. The whole value must parse:
// "0x1F" gives 31, but "12ms" stops at 'm' and gives fallback.
std::int64_t BusEvent::Number(const std::string& key, std::int64_t fallback) const {
    const auto it = fields.find(key);
    if (it == fields.end()) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(it->second.c_str(), &end, 0);
    return end != nullptr && *end == '\0' ? value : fallback;
}

std::string BusEvent::Text(const std::string& key) const {
    const auto it = fields.find(key);
    // An absent key and an empty value both give an empty string.
    return it == fields.end() ? std::string() : it->second;
}

std::string BusTrace::Text() const {
    std::string text;
    for (const auto& datagram : Datagrams()) {
        if (!text.empty()) text += " | ";
        text += FormatChars(datagram);
    }
    return text;
}

std::string BusTrace::HeardText() const {
    std::string text;
    for (const BusHeard& frame : heard) {
        std::string token;
        if (frame.kind == "break") {
            token = "BREAK";
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", frame.value);
            // A token takes at most one prefix, checked in order: overrun "~", then framing "!",
            // then "*" for a char whose ninth bit is set. "?" is added only to a char with no
            // ninth bit that was not overrun.
            const bool command = frame.kind == "char" && frame.ninth.value_or(false);
            token = std::string(frame.fate == "overrun" ? "~" : frame.kind == "framing" ? "!" : command ? "*" : "") +
                    hex + (frame.kind == "char" && !frame.ninth && frame.fate != "overrun" ? "?" : "");
        }
        // A command token opens a new group after " | ", so the output splits the way Text()
        // splits datagrams. The first token gets no separator.
        if (!text.empty()) text += token.front() == '*' ? " | " : " ";
        text += token;
    }
    return text;
}

std::size_t BusTrace::Count(const std::string& kind) const {
    std::size_t n = 0;
    for (const BusEvent& event : events) n += event.kind == kind ? 1 : 0;
    return n;
}

// Every line is parsed before any is interpreted. Blank lines are skipped, and line numbers in
// problems count from 1, blank lines included.
BusTrace ReadBusLog(const std::string& log, const std::optional<std::string>& wire) {
    BusTrace trace;
    std::istringstream lines(log);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        if (line.empty()) continue;
        auto event = ParseLine(line);
        if (!event) {
            trace.problems.push_back("log line " + std::to_string(lineNo) + " unreadable: " + line);
            continue;
        }
        trace.events.push_back(std::move(*event));
    }

    std::string written;
    for (const BusEvent& event : trace.events) {
        if (event.kind == "write") {
            BusByte byte;
            byte.value = static_cast<std::uint8_t>(event.Number("byte"));
            byte.written = event.t;
            byte.start = event.Number("start");
            byte.end = event.Number("end");
            byte.parity = event.Text("parity");
            // The model's frame: start bit, data, parity, stop bits.
            const std::int64_t baud = event.Number("baud");
            const std::int64_t bits =
                1 + event.Number("bits") + (byte.parity == "none" ? 0 : 1) + event.Number("stop");
            // The frame time is rounded up to whole nanoseconds. At 4800 baud with 8 bits, parity
            // and 1 stop, that is 11 bits: 11e9/4800 = 2291666.67, so 2291667 ns. The logged
            // duration must match exactly; baud 0 gives 0.
            const std::int64_t frameNs = baud > 0 ? (bits * 1000000000 + baud - 1) / baud : 0;
            if (byte.end - byte.start != frameNs) {
                trace.problems.push_back("byte " + Hex(byte.value) + " took " + Ms(byte.end - byte.start) +
                                         " on the line, a frame takes " + Ms(frameNs));
            }
            std::string why;
            byte.ch = Decode(event, byte.value, why);
            if (!byte.ch) trace.problems.push_back("byte " + Hex(byte.value) + " " + why);
            trace.bytes.push_back(byte);
            // Every write goes into written, decodable or not and flushed or not, because the pty
            // is compared with all of them.
            written.push_back(static_cast<char>(byte.value));
        } else if ((event.kind == "flush" && event.fields.count("left") != 0) || event.kind == "unplug") {
            // Thrown away before their start bits, or in an adapter pulled
            // out before it sent them: never on the wire.
            for (BusByte& byte : trace.bytes) byte.flushed = byte.flushed || byte.start > event.t;
        } else if (event.kind == "rx") {
            BusHeard heard;
            heard.kind = event.Text("kind");
            heard.value = static_cast<std::uint8_t>(event.Number("byte"));
            if (event.Text("ninth") != "-") heard.ninth = event.Number("ninth") != 0;
            heard.parityError = event.Number("pe") != 0;
            heard.start = event.Number("start");
            heard.end = event.Number("end");
            heard.fate = event.Text("fate");
            trace.heard.push_back(heard);
        } else if (event.kind == "set") {
            const BusByte* last = nullptr;
            // Picks the last byte so far that was not flushed, and compares the settings change
            // with that byte's end.
            for (const BusByte& byte : trace.bytes) last = byte.flushed ? last : &byte;
            if (last != nullptr && event.t < last->end) {
                trace.problems.push_back("settings changed (parity " + event.Text("parity") + ") while byte " +
                                         Hex(last->value) + " was on the line: " + Ms(last->end - event.t) +
                                         " before its stop bit left");
            }
        }
    }
    // chars is filled only after every event is read, so a flush logged after a write still keeps
    // that byte out.
    for (const BusByte& byte : trace.bytes) {
        if (byte.ch && !byte.flushed) trace.chars.push_back(*byte.ch);
    }

    // When no wire is given, this comparison is skipped.
    if (wire && *wire != written) {
        std::string seen;
        for (unsigned char c : *wire) seen += (seen.empty() ? "" : " ") + Hex(c);
        trace.problems.push_back("the pty received " + std::to_string(wire->size()) + " bytes (" + seen +
                                 ") for " + std::to_string(written.size()) + " written");
    }
    return trace;
}

}  // namespace vantrell::e2e
