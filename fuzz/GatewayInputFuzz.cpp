// SPDX-License-Identifier: GPL-3.0-or-later
// What reaches the gateway from outside, both ways: a byte stream of NMEA
// lines (standard input, a TCP client) and whatever a device on the bus
// puts on the wire. Nothing may come of it but what the rules allow: lines
// within their bound, accepted sentences that are whole datagrams and read
// back the same once formatted, and assembled datagrams that are whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Datagram.h"
#include "DatagramAssembler.h"
#include "DatagramCatalogue.h"
#include "LineSplitter.h"
#include "Sentence.h"

namespace {

void CheckSentences(const std::uint8_t* data, std::size_t size) {
    vantrell::LineSplitter splitter;
    std::vector<vantrell::LineSplitter::Line> lines;
    // Fed in two reads, so a line can straddle them.
    splitter.Feed(reinterpret_cast<const char*>(data), size / 2, lines);
    splitter.Feed(reinterpret_cast<const char*>(data) + size / 2, size - size / 2, lines);
    if (auto rest = splitter.Finish()) lines.push_back(*rest);

    const vantrell::AcceptFormats both{true, true};
    for (const auto& line : lines) {
        if (line.text.size() > vantrell::LineSplitter::kMaxSentenceLength) std::abort();
        if (line.text.find('\n') != std::string::npos) std::abort();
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
void CheckAssembly(const std::uint8_t* data, std::size_t size) {
    vantrell::DatagramAssembler assembler;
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
