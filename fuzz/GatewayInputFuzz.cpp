// SPDX-License-Identifier: GPL-3.0-or-later
// What reaches the gateway from outside, both ways: a byte stream of NMEA
// lines (standard input, a TCP client) and whatever a device on the bus
// puts on the wire. Nothing may come of it but what the rules allow: lines
// within their bound, accepted sentences that are whole datagrams and read
// back the same once formatted, standard sentences that translate into
// whole data datagrams and never a command, and assembled datagrams that
// are whole and translate into sentences of 82 characters at most with
// their checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Datagram.h"
#include "DatagramAssembler.h"
#include "DatagramCatalogue.h"
#include "DatagramText.h"
#include "LineSplitter.h"
#include "NmeaToSeaTalk.h"
#include "SeaTalkToNmea.h"
#include "Sentence.h"

namespace {

void CheckSentences(const std::uint8_t* data, std::size_t size) {
    vantrell::LineSplitter splitter;
    std::vector<vantrell::LineSplitter::Line> lines;
    // Fed in two reads, so a line can straddle them.
    splitter.Feed(reinterpret_cast<const char*>(data), size / 2, lines);
    splitter.Feed(reinterpret_cast<const char*>(data) + size / 2, size - size / 2, lines);
    if (auto rest = splitter.Finish()) lines.push_back(*rest);

    const vantrell::AcceptFormats both{true, true, false};
    vantrell::NmeaToSeaTalk translation;
    std::vector<vantrell::TranslatedDatagram> translated;
    std::vector<std::string> notes;
    std::uint64_t now = 0;
    for (const auto& line : lines) {
        if (line.text.size() > vantrell::LineSplitter::kMaxSentenceLength) std::abort();
        if (line.text.find('\n') != std::string::npos) std::abort();
        translated.clear();
        translation.Tick(now += 400000, translated, notes);
        translation.OnSentence(line.text, now, translated, notes);
        for (const vantrell::TranslatedDatagram& datagram : translated) {
            const std::vector<std::uint8_t>& bytes = datagram.bytes;
            if (!vantrell::IsWholeDatagram(bytes.data(), bytes.size())) std::abort();
            if (!vantrell::IsDataDatagram(bytes[0])) std::abort();
        }
        const vantrell::SentenceResult result = vantrell::ParseSentence(line.text, both);
        if (result.kind != vantrell::SentenceResult::Kind::Datagram) continue;
        const std::vector<std::uint8_t>& bytes = result.datagram;
        if (!vantrell::IsWholeDatagram(bytes.data(), bytes.size())) std::abort();
        const std::string out = vantrell::FormatStalk(bytes.data(), bytes.size());
        if (out.size() > 82) std::abort();
        const vantrell::SentenceResult back = vantrell::ParseSentence(out.substr(0, out.size() - 2), both);
        if (back.kind != vantrell::SentenceResult::Kind::Datagram || back.datagram != bytes) std::abort();
        static_cast<void>(vantrell::DescribeDatagram(bytes.data(), bytes.size()));
    }
}

// Three bytes a character: what it is, its value, and the idle before it.
void CheckSentencesMade(const std::vector<std::string>& sentences) {
    for (const std::string& sentence : sentences) {
        if (sentence.size() > 82 || sentence.size() < 9 || sentence.compare(sentence.size() - 2, 2, "\r\n") != 0) {
            std::abort();
        }
        const std::size_t star = sentence.size() - 5;
        if (sentence[0] != '$' || sentence[star] != '*') std::abort();
        const std::string body = sentence.substr(1, star - 1);
        if (body.find_first_of("*$\r\n") != std::string::npos) std::abort();
        if (sentence.substr(star + 1, 2) != vantrell::HexByte(vantrell::NmeaChecksum(body))) std::abort();
    }
}

void CheckAssembly(const std::uint8_t* data, std::size_t size) {
    vantrell::DatagramAssembler assembler;
    vantrell::SeaTalkToNmea translation;
    std::vector<std::string> sentences;
    std::uint64_t at = 0;
    std::uint64_t whole = 0;
    std::uint64_t dropped = 0;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        vantrell::HeardChar heard;
        const unsigned kind = data[i] % 16;
        heard.kind = kind == 14   ? vantrell::HeardChar::Kind::FramingError
                     : kind == 15 ? vantrell::HeardChar::Kind::Break
                                  : vantrell::HeardChar::Kind::Char;
        heard.command = (data[i] & 0x10) != 0;
        heard.value = data[i + 1];
        at += 2292 + std::uint64_t{data[i + 2]} * 20;
        heard.atUs = at;
        auto out = assembler.Push(heard);
        if (!out && (data[i] & 0x20) != 0) out = assembler.Tick(at + 5000);
        if (!out) continue;
        if (out->bytes.empty() || out->bytes.size() > vantrell::kMaxDatagramLength) std::abort();
        if (out->dropped) {
            ++dropped;
        } else {
            ++whole;
            if (!vantrell::IsWholeDatagram(out->bytes.data(), out->bytes.size())) std::abort();
            static_cast<void>(vantrell::DescribeDatagram(out->bytes.data(), out->bytes.size()));
            sentences.clear();
            translation.Tick(out->atUs, sentences);
            translation.OnDatagram(out->bytes.data(), out->bytes.size(), out->atUs, sentences);
            CheckSentencesMade(sentences);
        }
    }
    if (assembler.Counts().datagrams != whole || assembler.Counts().dropped != dropped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckSentences(data, size);
    CheckAssembly(data, size);
    return 0;
}
