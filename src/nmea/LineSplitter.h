// SPDX-License-Identifier: GPL-3.0-or-later
// Splits a byte stream (standard input, a TCP client) into NMEA lines.
//
// A line ends at LF, and a CR right before it is dropped, so both CR LF
// and LF end a sentence. An NMEA sentence is at most 82 characters with
// its CR LF, 80 without; a longer line is not a sentence and comes out as
// TooLong, with its first 80 characters for the message, however long it
// grows: the splitter never holds more than 81 bytes, so a stream that
// never ends a line cannot grow memory.
//
// At the end of the input, a last line with no line end comes out as
// Unterminated. It must not be sent: input that was cut off (a client that
// went away mid-sentence) can read as a shorter, valid datagram with a
// wrong last byte, "$STALK,86,11,01,F" for "...,FE". For the same reason a
// caller can abandon a line whose end is long in coming (a client that
// stalled mid-sentence): it comes out as Stale, and what comes next starts
// a line of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrell {

class LineSplitter {
public:
    static constexpr std::size_t kMaxSentenceLength = 80;  // without CR LF

    struct Line {
        enum class Kind { Complete, TooLong, Unterminated, Stale };
        Kind kind = Kind::Complete;
        std::string text;  // without its line end; TooLong: the first kMaxSentenceLength characters
    };

    // Appends to lines every line that data completes.
    void Feed(const char* data, std::size_t size, std::vector<Line>& lines);

    // The end of the input: the rest, when there is one.
    std::optional<Line> Finish();

    // Whether a line has begun and not ended.
    bool Partial() const { return !m_text.empty() || m_tooLong; }

    // Gives up the line begun: it comes out as Stale (TooLong when it is),
    // and the next byte starts a new line. Nothing when none has begun.
    std::optional<Line> Abandon();

private:
    std::string m_text;
    bool m_tooLong = false;
};

}  // namespace vantrell
