// SPDX-License-Identifier: GPL-3.0-or-later
// Datagrams out of what a listener hears on the bus.
//
// A listener hears 9-bit characters, one after another, and now and then a
// framing error or a break. It knows where a datagram begins by the command
// bit and where it ends by the length nibble of its second character, so it
// can hand on every datagram the moment its last character ends. What it
// must never do is hand on a datagram that no talker sent. So a datagram
// that stops short is dropped, and counted, when
//
//   - the next command byte arrives before it is complete (its talker gave
//     up after a collision, and someone else is talking now);
//   - the line falls idle inside it for 10 bit times or more. That is the
//     bus's own rule: any device may start talking once the line has been
//     idle for 10 bit times (2.08 ms at 4800 baud), so a character after
//     such a gap can belong to another talker whose command byte was lost,
//     and gluing it on would make a datagram that never was. A sound talker
//     sends a datagram's characters with much less idle between them;
//   - anything but a clean character arrives inside it: a framing error or
//     a break (a collision or noise garbled a character, and which one is
//     anyone's guess), characters lost to an overrun, or a character whose
//     ninth bit the receiver cannot tell.
//
// Characters with no command byte before them (the tail of a dropped
// datagram, or whatever the listener came in on) are dropped and counted.
//
// Times are when each character's stop bit ended, in microseconds on any
// steady clock, and a gap is measured between the end of one character
// and the start of the next, taking a character as 11 bit times. A
// listener whose characters reach it late, in batches or after a stall of
// its own, cannot date them exactly: it gives for each character the
// latest (atUs) and the earliest (earliestUs) its stop bit can have ended,
// and tells the time (Tick) only up to where it is sure to have heard
// everything. A gap then cuts a datagram only when it is certain: between
// the latest end of one character and the earliest end of the next, or up
// to a Tick. A late read never cuts one, and a datagram really cut short is
// still found by the next command byte, by an error, or by a gap longer
// than any lateness explains.
//
// No I/O; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrell {

// One thing a SeaTalk listener heard.
struct HeardChar {
    // Every kind but Char is a character that cannot be trusted.
    enum class Kind : std::uint8_t { Char, FramingError, Break, Overrun, Doubtful };
    Kind kind = Kind::Char;
    std::uint8_t value = 0;
    bool command = false;    // the ninth bit (Char only)
    std::uint64_t atUs = 0;  // when its stop bit ended, at the latest
    // At the earliest; nothing: atUs exactly.
    std::optional<std::uint64_t> earliestUs = std::nullopt;
};

enum class DropReason {
    CutByCommandByte,  // the next command byte came first
    IdleGap,           // the line fell idle inside it
    FramingError,
    Break,
    Overrun,           // characters were lost
    Doubtful,          // a character whose ninth bit was not known
};

// "cut short by the next command byte", ... for messages and the monitor.
const char* DropReasonText(DropReason reason);

// A datagram the assembler completed, or one it dropped.
struct Assembled {
    bool dropped = false;
    std::vector<std::uint8_t> bytes;  // the datagram, or what had arrived of it
    DropReason reason = DropReason::CutByCommandByte;  // when dropped
    std::uint64_t atUs = 0;  // when its last character ended, or when it was dropped
};

struct AssemblerCounts {
    std::uint64_t datagrams = 0;      // handed on whole
    std::uint64_t dropped = 0;        // cut short, for whatever reason
    std::uint64_t strayChars = 0;     // characters with no command byte before them
    std::uint64_t framingErrors = 0;
    std::uint64_t breaks = 0;
    std::uint64_t overrunChars = 0;   // characters that may neighbour ones lost to an overrun
    std::uint64_t doubtful = 0;       // characters whose ninth bit was not known
};

class DatagramAssembler {
public:
    struct Options {
        std::uint32_t baud = 4800;
        // A datagram ends at an idle gap of this many bit times or more.
        std::uint32_t maxIdleBits = 10;
    };

    // Why a datagram with a character of this kind inside is dropped.
    static DropReason ReasonFor(HeardChar::Kind kind);

    DatagramAssembler();
    explicit DatagramAssembler(Options options);

    // Takes the next thing heard, in the order heard. Returns the datagram
    // it completes, or the one it makes the assembler drop; at most one.
    std::optional<Assembled> Push(const HeardChar& heard);

    // Tells the time: every character that ended before nowUs has been
    // pushed. A datagram still waiting for characters when nowUs has passed
    // its idle bound is dropped and returned. A listener whose characters
    // come late passes the time up to which it is sure of that, not the
    // time of day, or a late character would find its datagram gone.
    std::optional<Assembled> Tick(std::uint64_t nowUs);

    // When Tick would drop the datagram in progress; nothing while none is.
    std::optional<std::uint64_t> DeadlineUs() const;

    const AssemblerCounts& Counts() const { return m_counts; }

private:
    std::optional<Assembled> Drop(DropReason reason, std::uint64_t atUs);

    Options m_options;
    std::uint64_t m_frameUs;
    std::uint64_t m_maxIdleUs;
    std::vector<std::uint8_t> m_pending;  // a datagram begun and not yet whole
    std::uint64_t m_lastUs = 0;           // when its last character ended
    AssemblerCounts m_counts;
};

}  // namespace vantrell
