// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramAssembler.h"

#include "Datagram.h"

namespace vantrell {

namespace {

// Bit times in whole microseconds, rounded up, so a gap the bound names
// exactly counts as reaching it.
std::uint64_t BitsUs(std::uint32_t bits, std::uint32_t baud) {
    return (std::uint64_t{bits} * 1000000 + baud - 1) / baud;
}

constexpr std::uint32_t kCharBits = 11;

}  // namespace

const char* DropReasonText(DropReason reason) {
    switch (reason) {
        case DropReason::CutByCommandByte:
            return "cut short by the next command byte";
        case DropReason::IdleGap:
            return "cut short by an idle gap";
        case DropReason::FramingError:
            return "cut short by a framing error";
        case DropReason::Break:
            return "cut short by a break";
        case DropReason::Overrun:
            return "cut short by an overrun (characters were lost)";
        case DropReason::Doubtful:
            return "cut short by a character whose ninth bit the driver did not tell";
    }
    return "dropped";
}

DatagramAssembler::DatagramAssembler() : DatagramAssembler(Options{}) {}

DatagramAssembler::DatagramAssembler(Options options)
    : m_options(options),
      m_frameUs(BitsUs(kCharBits, options.baud)),
      m_maxIdleUs(BitsUs(options.maxIdleBits, options.baud)) {
    m_pending.reserve(kMaxDatagramLength);
}

std::optional<Assembled> DatagramAssembler::Drop(DropReason reason, std::uint64_t atUs) {
    if (m_pending.empty()) return std::nullopt;
    Assembled dropped;
    dropped.dropped = true;
    dropped.bytes = m_pending;
    dropped.reason = reason;
    dropped.atUs = atUs;
    m_pending.clear();
    ++m_counts.dropped;
    return dropped;
}

DropReason DatagramAssembler::ReasonFor(HeardChar::Kind kind) {
    switch (kind) {
        case HeardChar::Kind::FramingError:
            return DropReason::FramingError;
        case HeardChar::Kind::Break:
            return DropReason::Break;
        case HeardChar::Kind::Overrun:
            return DropReason::Overrun;
        case HeardChar::Kind::Doubtful:
        case HeardChar::Kind::Char:
            break;
    }
    return DropReason::Doubtful;
}

std::optional<Assembled> DatagramAssembler::Push(const HeardChar& heard) {
    std::optional<Assembled> out;
    if (!m_pending.empty() && heard.earliestUs.value_or(heard.atUs) >= m_lastUs + m_frameUs + m_maxIdleUs) {
        out = Drop(DropReason::IdleGap, heard.atUs);
    }

    if (heard.kind != HeardChar::Kind::Char) {
        switch (heard.kind) {
            case HeardChar::Kind::FramingError:
                ++m_counts.framingErrors;
                break;
            case HeardChar::Kind::Break:
                ++m_counts.breaks;
                break;
            case HeardChar::Kind::Overrun:
                ++m_counts.overrunChars;
                break;
            default:
                ++m_counts.doubtful;
                break;
        }
        if (!out) out = Drop(ReasonFor(heard.kind), heard.atUs);
        return out;
    }

    if (heard.command) {
        if (!out) out = Drop(DropReason::CutByCommandByte, heard.atUs);
    } else if (m_pending.empty()) {
        ++m_counts.strayChars;
        return out;
    }

    m_pending.push_back(heard.value);
    m_lastUs = heard.atUs;
    if (!IsWholeDatagram(m_pending.data(), m_pending.size())) return out;

    // A new datagram is at least three characters, so the one that makes
    // it whole never also drops another.
    Assembled whole;
    whole.bytes = m_pending;
    whole.atUs = heard.atUs;
    m_pending.clear();
    ++m_counts.datagrams;
    return whole;
}

std::optional<Assembled> DatagramAssembler::Tick(std::uint64_t nowUs) {
    const std::optional<std::uint64_t> deadline = DeadlineUs();
    if (!deadline || nowUs < *deadline) return std::nullopt;
    return Drop(DropReason::IdleGap, nowUs);
}

std::optional<std::uint64_t> DatagramAssembler::DeadlineUs() const {
    if (m_pending.empty()) return std::nullopt;
    return m_lastUs + m_frameUs + m_maxIdleUs;
}

}  // namespace vantrell
