// SPDX-License-Identifier: GPL-3.0-or-later
// What a serial driver hands the gateway with parity marking on, read in
// pieces of any size, with the driver's error counters taken after each
// read. Three checks:
//   - any byte stream, with any counts, decodes without a crash and never
//     into more characters than the bytes allow;
//   - clean characters and parity failures, marked as a line discipline
//     marks them and counted as a driver counts them, come out exactly as
//     they went in;
//   - characters with receive errors, as the 8250 driver flags and counts
//     them (a break; a framing error; a character lost to an overrun), with
//     the counters running ahead of the reads as a driver's do, never come
//     out as clean: not the flawed character, nor the one after a loss.
//     A framing error that comes with a parity error is counted as a parity
//     error only, which nothing can tell from a clean parity failure; it is
//     left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ParmrkDecoder.h"

namespace {

using vantrell::ParmrkDecoder;
using vantrell::ReceivedChar;
using Counts = ParmrkDecoder::Counts;

// Reads the fuzzer's bytes one at a time, zeros once they run out.
class Source {
public:
    Source(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Next() { return m_at < m_size ? m_data[m_at++] : 0; }
    bool Empty() const { return m_at >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// One character as the UART heard it.
struct Heard {
    enum class Error { None, Parity, Framing, Break, Lost };
    std::uint8_t value = 0;
    Error error = Error::None;
};

// What the driver has done by the time it has handed over the stream up to
// an offset: the characters (and losses) it counted on the way.
struct Driver {
    struct Event {
        std::size_t offset;  // where in the stream its character's bytes start
        Heard::Error error;
    };
    std::vector<std::uint8_t> stream;
    std::vector<Event> events;
    std::vector<std::size_t> starts;  // of each delivered character, in order

    void Deliver(const Heard& heard) {
        if (heard.error == Heard::Error::Lost) {
            events.push_back({stream.size(), heard.error});
            return;
        }
        starts.push_back(stream.size());
        events.push_back({stream.size(), heard.error});
        const bool flagged = heard.error != Heard::Error::None;
        if (heard.error == Heard::Error::Break) {
            stream.insert(stream.end(), {0xFF, 0x00, 0x00});
        } else if (flagged) {
            stream.insert(stream.end(), {0xFF, 0x00, heard.value});
        } else if (heard.value == 0xFF) {
            stream.insert(stream.end(), {0xFF, 0xFF});
        } else {
            stream.push_back(heard.value);
        }
    }

    // The counters once the driver has handed over what starts before
    // position (a loss right at position, before the character there, when
    // lossAtPosition).
    Counts CountsAt(std::size_t position, bool lossAtPosition) const {
        Counts counts;
        for (const Event& event : events) {
            const bool lost = event.error == Heard::Error::Lost;
            if (event.offset > position || (event.offset == position && !(lost && lossAtPosition))) break;
            switch (event.error) {
                case Heard::Error::Lost: ++counts.overrun; continue;
                case Heard::Error::Parity: ++counts.parity; break;
                case Heard::Error::Framing: ++counts.frame; break;
                case Heard::Error::Break: ++counts.brk; break;
                case Heard::Error::None: break;
            }
            ++counts.rx;
        }
        return counts;
    }
};

// Decodes stream in pieces, the counters taken after each at a point the
// driver may have reached by then (at the end of the piece or further).
std::vector<ReceivedChar> DecodeInPieces(const Driver& driver, Source& cuts, bool counted) {
    ParmrkDecoder decoder = counted ? ParmrkDecoder(Counts{}) : ParmrkDecoder();
    std::vector<ReceivedChar> chars;
    std::size_t at = 0;
    while (at < driver.stream.size()) {
        const std::size_t n = std::min<std::size_t>(1 + cuts.Next() % 16, driver.stream.size() - at);
        std::vector<ReceivedChar> out(n + 1);
        const std::size_t ahead = cuts.Next() % 8;
        const std::size_t reached = std::min(at + n + ahead, driver.stream.size());
        const std::optional<Counts> counts =
            counted ? std::optional<Counts>(driver.CountsAt(reached, (cuts.Next() & 1) != 0)) : std::nullopt;
        const std::size_t got = decoder.Decode(driver.stream.data() + at, n, true, counts, out.data());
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
    if (size < 4) return 0;
    const std::size_t half = size / 2;

    // Any stream at all, with any counts.
    {
        Source cuts(data + half, size - half);
        ParmrkDecoder decoder(Counts{});
        std::size_t total = 0;
        for (std::size_t at = 0; at < half;) {
            const std::size_t n = std::min<std::size_t>(1 + cuts.Next() % 16, half - at);
            std::vector<ReceivedChar> out(n + 1);
            Counts counts;
            counts.rx = cuts.Next();
            counts.frame = cuts.Next() & 3;
            counts.parity = cuts.Next();
            counts.brk = cuts.Next() & 3;
            counts.overrun = cuts.Next() & 1;
            const std::size_t got = decoder.Decode(data + at, n, (cuts.Next() & 1) != 0, counts, out.data());
            if (got > n + 1) std::abort();
            total += got;
            at += n;
        }
        if (total > half) std::abort();
    }

    // Characters from the first half: a value and what befell it.
    Driver clean;
    Driver flawed;
    std::vector<Heard> sent;
    for (std::size_t i = 0; i + 1 < half; i += 2) {
        Heard heard;
        heard.value = data[i];
        switch (data[i + 1] % 8) {
            case 0: heard.error = Heard::Error::Framing; break;
            case 1: heard.error = Heard::Error::Break; heard.value = 0; break;
            case 2: heard.error = Heard::Error::Lost; break;
            case 3:
            case 4: heard.error = Heard::Error::Parity; break;
            default: break;
        }
        sent.push_back(heard);
        flawed.Deliver(heard);
        if (heard.error == Heard::Error::None || heard.error == Heard::Error::Parity) clean.Deliver(heard);
    }

    // Clean characters and parity failures come back exactly, with
    // counters and without.
    for (const bool counted : {true, false}) {
        Source cuts(data + half, size - half);
        const std::vector<ReceivedChar> back = DecodeInPieces(clean, cuts, counted);
        std::size_t k = 0;
        for (const Heard& heard : sent) {
            if (heard.error != Heard::Error::None && heard.error != Heard::Error::Parity) continue;
            if (k >= back.size() || back[k].kind != ReceivedChar::Kind::Data || back[k].value != heard.value ||
                back[k].parityError != (heard.error == Heard::Error::Parity)) {
                std::abort();
            }
            ++k;
        }
        if (k != back.size()) std::abort();
    }

    // With errors, nothing flawed passes for clean.
    Source cuts(data + half, size - half);
    const std::vector<ReceivedChar> back = DecodeInPieces(flawed, cuts, true);
    if (back.size() != flawed.starts.size()) std::abort();
    std::size_t k = 0;
    bool afterLoss = false;
    for (const Heard& heard : sent) {
        if (heard.error == Heard::Error::Lost) {
            afterLoss = true;
            continue;
        }
        const ReceivedChar& ch = back[k++];
        if (ch.kind == ReceivedChar::Kind::Doubtful) std::abort();  // this driver flags per character
        const bool flaw = heard.error == Heard::Error::Framing || heard.error == Heard::Error::Break;
        if ((flaw || afterLoss) && ch.kind == ReceivedChar::Kind::Data) std::abort();
        afterLoss = false;
    }
    return 0;
}
