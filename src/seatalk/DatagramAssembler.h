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
//   - a framing error or a break arrives inside it (a collision or noise
//     garbled a character, and which one is anyone's guess).
//
// Characters with no command byte before them (the tail of a dropped
// datagram, or whatever the listener came in on) are dropped and counted.
//
// Times are when each character's stop bit ended, in microseconds on any
// steady clock. The gap is measured between the end of one character and
// the start of the next, taking a character as 11 bit times. A listener
// whose times are coarser than that (its characters arrive in batches) can
// widen the bound in Options, at the price of a smaller guard against a
// lost command byte.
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
    enum class Kind : std::uint8_t { Char, FramingError, Break };
    Kind kind = Kind::Char;
    std::uint8_t value = 0;
    bool command = false;    // the ninth bit (Char only)
    std::uint64_t atUs = 0;  // when its stop bit ended
};

enum class DropReason {
    CutByCommandByte,  // the next command byte came first
    IdleGap,           // the line fell idle inside it
    FramingError,
    Break,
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
};

class DatagramAssembler {
public:
    struct Options {
        std::uint32_t baud = 4800;
        // A datagram ends at an idle gap of this many bit times or more.
        std::uint32_t maxIdleBits = 10;
    };

    DatagramAssembler();
    explicit DatagramAssembler(Options options);

    // Takes the next thing heard, in the order heard. Returns the datagram
    // it completes, or the one it makes the assembler drop; at most one.
    std::optional<Assembled> Push(const HeardChar& heard);

    // Tells the time. A datagram still waiting for characters when nowUs
    // has passed its idle bound is dropped and returned. Call it only after
    // pushing everything that ended before nowUs, or a late character
    // would find its datagram gone.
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
