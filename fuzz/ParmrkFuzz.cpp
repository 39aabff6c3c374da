// SPDX-License-Identifier: GPL-3.0-or-later
// What a serial driver hands the gateway with parity marking on, read in
// pieces of any size. Two checks: any byte stream decodes without a crash
// and never into more characters than the bytes allow, and characters
// marked as a line discipline marks them, then read back in arbitrary
// pieces, come out exactly as they went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ParmrkDecoder.h"

namespace {

using vantrell::ParmrkDecoder;
using vantrell::ReceivedChar;

// Decodes stream in pieces whose sizes come from cuts (1 to 16 bytes each).
std::vector<ReceivedChar> DecodeInPieces(const std::vector<std::uint8_t>& stream, const std::uint8_t* cuts,
                                         std::size_t nCuts, ParmrkDecoder::Errors errors) {
    ParmrkDecoder decoder;
    std::vector<ReceivedChar> chars;
    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size(); ++k) {
        const std::size_t piece = nCuts == 0 ? stream.size() : 1 + cuts[k % nCuts] % 16;
        const std::size_t n = std::min(piece, stream.size() - at);
        std::vector<ReceivedChar> out(n + 1);
        const std::size_t got = decoder.Decode(stream.data() + at, n, errors, out.data());
        if (got > n + 1) std::abort();
        chars.insert(chars.end(), out.begin(), out.begin() + static_cast<long>(got));
        at += n;
    }
    std::uint8_t held = 0;
    if (decoder.Flush(held)) chars.push_back(ReceivedChar{ReceivedChar::Kind::Data, held, false});
    return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t half = size / 2;

    // Any stream at all.
    const std::vector<std::uint8_t> raw(data, data + half);
    const ParmrkDecoder::Errors errors{(data[0] & 1) != 0, (data[0] & 2) != 0};
    if (DecodeInPieces(raw, data + half, size - half, errors).size() > raw.size()) std::abort();

    // A stream a line discipline could have made: byte pairs are a value
    // and whether the UART flagged it.
    std::vector<ReceivedChar> sent;
    std::vector<std::uint8_t> marked;
    for (std::size_t i = 0; i + 1 < half; i += 2) {
        const std::uint8_t value = data[i];
        const bool flagged = (data[i + 1] & 1) != 0;
        sent.push_back(ReceivedChar{ReceivedChar::Kind::Data, value, flagged});
        if (flagged) {
            marked.insert(marked.end(), {0xFF, 0x00, value});
        } else if (value == 0xFF) {
            marked.insert(marked.end(), {0xFF, 0xFF});
        } else {
            marked.push_back(value);
        }
    }
    const std::vector<ReceivedChar> back = DecodeInPieces(marked, data + half, size - half, {});
    if (back.size() != sent.size()) std::abort();
    for (std::size_t i = 0; i < back.size(); ++i) {
        if (back[i].kind != ReceivedChar::Kind::Data || back[i].value != sent[i].value ||
            back[i].parityError != sent[i].parityError) {
            std::abort();
        }
    }
    return 0;
}
