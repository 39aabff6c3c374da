// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParmrkDecoder.h"

#include <algorithm>

namespace vantrell {

namespace {

constexpr std::uint8_t kMark = 0xFF;

ReceivedChar DataChar(std::uint8_t value, bool flagged) {
    ReceivedChar ch;
    ch.kind = ReceivedChar::Kind::Data;
    ch.value = value;
    ch.parityError = flagged;
    return ch;
}

bool Flagged(const ReceivedChar& ch) { return ch.kind != ReceivedChar::Kind::Data || ch.parityError; }

// How far a counter moved, across its wrap.
std::uint32_t Moved(std::uint32_t now, std::uint32_t before) { return now - before; }

}  // namespace

std::size_t ParmrkDecoder::Decode(const std::uint8_t* bytes, std::size_t n, bool marked,
                                  const std::optional<Counts>& after, ReceivedChar* out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = bytes[i];
        if (!marked) {
            out[count++] = DataChar(byte, false);
            continue;
        }
        switch (m_state) {
            case State::Plain:
                if (byte == kMark) {
                    m_state = State::Escape;
                } else {
                    out[count++] = DataChar(byte, false);
                }
                break;
            case State::Escape:
                if (byte == 0x00) {
                    m_state = State::Marked;
                } else if (byte == kMark) {
                    out[count++] = DataChar(kMark, false);
                    m_state = State::Plain;
                } else {
                    // Not a sequence: the 0xFF was data, and so is this.
                    out[count++] = DataChar(kMark, false);
                    out[count++] = DataChar(byte, false);
                    m_state = State::Plain;
                }
                break;
            case State::Marked:
                out[count++] = DataChar(byte, true);
                m_state = State::Plain;
                break;
        }
    }
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < count; ++i) flagged += Flagged(out[i]) ? 1 : 0;
    Settle(out, count, flagged, Judge(after));
    return count;
}

ParmrkDecoder::Verdict ParmrkDecoder::Judge(const std::optional<Counts>& after) {
    Verdict verdict;
    if (!m_counted || !after) return verdict;
    const Counts& now = *after;
    verdict.checked = true;
    verdict.framing = Moved(now.frame, m_counts.frame) != 0;
    verdict.breaks = Moved(now.brk, m_counts.brk) != 0;
    verdict.overrun = Moved(now.overrun, m_counts.overrun) != 0;
    m_credit += std::uint64_t{Moved(now.parity, m_counts.parity)} + Moved(now.frame, m_counts.frame) +
                Moved(now.brk, m_counts.brk);
    m_counts = now;
    return verdict;
}

void ParmrkDecoder::Settle(ReceivedChar* chars, std::size_t count, std::size_t flagged, const Verdict& verdict) {
    // Characters the driver had counted and no read had returned whole
    // (a sequence begun is one of them: its flag comes with the read that
    // ends it). A count that moved speaks of this read's characters or of
    // those: the driver counts before the line discipline has them.
    m_taken += count;
    std::uint32_t behind = 0;
    if (m_counted) {
        const std::uint32_t unread = Moved(m_counts.rx, m_rxAtOpen) - static_cast<std::uint32_t>(m_taken);
        behind = static_cast<std::int32_t>(unread) > 0 ? std::min(unread, kMaxLead) : 0;
    }
    // More flags than counted errors: the driver flags more than the
    // character that failed, and no flag of this read can be trusted.
    const bool doubtful = verdict.checked && flagged > m_credit;
    m_credit -= std::min<std::uint64_t>(m_credit, flagged);
    // The first characters of this read were counted before the last read
    // already: what the counts say now is not about them.
    const std::size_t fresh = std::min<std::size_t>(m_countedBefore, count);
    for (std::size_t i = 0; i < count; ++i) {
        ReceivedChar& ch = chars[i];
        const bool framing = (verdict.framing && i >= fresh) || m_framingFor > i;
        const bool breaks = (verdict.breaks && i >= fresh) || m_breakFor > i;
        // A lost character lies before the next one the driver hands over.
        const bool overrun = (verdict.overrun && i >= fresh) || m_overrunFor > i;
        if (Flagged(ch)) {
            if (ch.value == 0x00 && breaks) {
                ch.kind = ReceivedChar::Kind::Break;
            } else if (framing) {
                ch.kind = ReceivedChar::Kind::FramingError;
            } else if (doubtful) {
                ch.kind = ReceivedChar::Kind::Doubtful;
            }
            if (ch.kind != ReceivedChar::Kind::Data) ch.parityError = false;
        }
        if (overrun && ch.kind == ReceivedChar::Kind::Data) {
            ch.kind = ReceivedChar::Kind::Overrun;
            ch.parityError = false;
        }
    }
    auto carry = [count](std::uint32_t& left, bool moved, std::uint32_t anew) {
        left = moved ? anew : left - std::min<std::uint32_t>(left, static_cast<std::uint32_t>(count));
    };
    carry(m_framingFor, verdict.framing, behind);
    carry(m_breakFor, verdict.breaks, behind);
    // A UART counts a loss with a character read from its FIFO, which the
    // lost one followed: its successor may come a FIFO's worth later.
    carry(m_overrunFor, verdict.overrun, behind + kOverrunReach);
    m_countedBefore = behind;
    // Errors counted can be owed only to characters still to come.
    m_credit = std::min<std::uint64_t>(m_credit, behind);
}

bool ParmrkDecoder::Flush(std::uint8_t& byte) {
    const bool lone = m_state == State::Escape;
    m_state = State::Plain;
    if (lone) byte = kMark;
    return lone;
}

}  // namespace vantrell
