// SPDX-License-Identifier: GPL-3.0-or-later
// What a Linux tty delivers with parity checking and marking on (INPCK,
// PARMRK), turned back into received characters, and told apart by the
// driver's error counters.
//
// The stream. The line discipline marks every character the driver
// flagged by putting 0xFF 0x00 in front of it, and doubles a data byte 0xFF
// so that it cannot be taken for a mark:
//
//   b              b passed
//   0xFF 0xFF      0xFF passed
//   0xFF 0x00 b    b was flagged: a parity error, or a framing error
//   0xFF 0x00 0x00 a break, or a 0x00 flagged as above
//
// A read may end in the middle of a sequence; the decoder keeps the start
// and finishes it with the next read. A 0xFF followed by anything else
// cannot come from a line discipline with PARMRK; it passes as a data byte
// 0xFF and the byte after it is decoded afresh, so that a stream read
// while marking was being turned on or off loses nothing.
//
// The counters. The flag does not say which error it was, and an overrun
// (a character lost because the UART's FIFO or the driver's buffer was
// full) leaves no trace in the stream at all. The driver's counters do
// (TIOCGICOUNT: characters, framing errors, parity errors, breaks,
// overruns), but per read, not per character. The device hands the decoder
// the counts taken just after each read, and the decoder takes every
// character the counts may speak of for the worse case, since a dropped
// datagram costs only a repeat of a reading, while a character taken for
// clean that was not can make a datagram that no talker sent:
//
//   - the framing count moved: every flagged character of the read is a
//     FramingError;
//   - the break count moved: every flagged 0x00 is a Break;
//   - the overrun count moved: characters are missing somewhere before the
//     next one the driver hands over, and a UART counts the loss with a
//     character from its FIFO that came before it, so every character of
//     the read, and the next 16 (a 16550's FIFO), is an Overrun;
//   - more characters came flagged than the driver counted errors (a
//     driver that flags a whole USB packet for one character in it): the
//     flagged characters of the read are Doubtful, since which of them
//     failed their parity check, and so what their ninth bits are, is not
//     known.
//
// A driver counts an error a moment before the line discipline has its
// character, so a count that moved holds for as many characters after the
// read as the driver had counted and no read had returned yet; and not for
// the characters of the read that it had counted before the read before.
//
// What the counters cannot tell. The 8250 driver (and USB drivers alike)
// counts a character with a framing and a parity error as a parity error
// only, and flags it as one: such a character reads exactly as one whose
// ninth bit failed the parity check, which for a SeaTalk listener is
// normal traffic. A listener sidesteps that where it can by listening under
// a parity that clean characters pass (SeaTalkBus.h); what is left is said
// in the man page. A driver without counters (a pseudo-terminal) gives
// none of the above: its flagged characters are parity failures, and it
// cannot report an overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "SerialDevice.h"

namespace vantrell {

class ParmrkDecoder {
public:
    // The driver's counters, as TIOCGICOUNT gives them: since the driver
    // started, wrapping at 32 bits.
    struct Counts {
        std::uint32_t rx = 0;       // characters the UART handed over
        std::uint32_t frame = 0;
        std::uint32_t parity = 0;
        std::uint32_t brk = 0;
        std::uint32_t overrun = 0;  // the UART's and the driver's buffer's together
    };

    // For a driver without counters.
    ParmrkDecoder() = default;
    // For a driver with counters, which read atOpen before the first read.
    explicit ParmrkDecoder(const Counts& atOpen) : m_counts(atOpen), m_rxAtOpen(atOpen.rx), m_counted(true) {}

    // Decodes the n bytes of one read into out, which must have room for n
    // characters, one more while Pending() (a 0xFF left over from the last
    // read may turn out to be data of its own). marked says whether the
    // stream was marked (PARMRK) for this read; unmarked bytes are data as
    // they are. after is the driver's counters taken just after the read,
    // nothing for a driver without them (and then always nothing). Returns
    // how many characters it completed, each with kind, value and
    // parityError set; parity and the times are left for the caller.
    std::size_t Decode(const std::uint8_t* bytes, std::size_t n, bool marked, const std::optional<Counts>& after,
                       ReceivedChar* out);

    // A sequence begun but not finished by the last read.
    bool Pending() const { return m_state != State::Plain; }

    // Forgets a sequence begun (the input was flushed, marking turned off).
    // A lone 0xFF it held is handed back as data: true and byte set.
    bool Flush(std::uint8_t& byte);

private:
    enum class State { Plain, Escape, Marked };

    // What the counts say of one read.
    struct Verdict {
        bool framing = false;
        bool breaks = false;
        bool overrun = false;
        bool checked = false;  // the flags can be held against the counts
    };
    Verdict Judge(const std::optional<Counts>& after);
    void Settle(ReceivedChar* chars, std::size_t count, std::size_t flagged, const Verdict& verdict);

    // The driver cannot be further ahead of the reads than the line
    // discipline holds; a count that seems to be (input flushed unread)
    // speaks of no more characters than that.
    static constexpr std::uint32_t kMaxLead = 4096;
    // How far after the character it is counted with a lost one's successor
    // may come: a 16550's receive FIFO.
    static constexpr std::uint32_t kOverrunReach = 16;

    State m_state = State::Plain;
    Counts m_counts;                // after the last read
    std::uint32_t m_rxAtOpen = 0;
    bool m_counted = false;         // the driver has counters
    std::uint64_t m_taken = 0;      // characters decoded since the open
    // For how many characters still to come a count that moved holds.
    std::uint32_t m_framingFor = 0;
    std::uint32_t m_breakFor = 0;
    std::uint32_t m_overrunFor = 0;
    std::uint32_t m_countedBefore = 0;  // counted at the last read and not returned by it
    std::uint64_t m_credit = 0;     // errors counted that no flag has used yet
};

}  // namespace vantrell
