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

std::optional<Assembled> DatagramAssembler::Push(const HeardChar& heard) {
    std::optional<Assembled> out;
    if (!m_pending.empty() && heard.atUs >= m_lastUs + m_frameUs + m_maxIdleUs) {
        out = Drop(DropReason::IdleGap, heard.atUs);
    }

    switch (heard.kind) {
        case HeardChar::Kind::FramingError:
            ++m_counts.framingErrors;
            if (!out) out = Drop(DropReason::FramingError, heard.atUs);
            return out;
        case HeardChar::Kind::Break:
            ++m_counts.breaks;
            if (!out) out = Drop(DropReason::Break, heard.atUs);
            return out;
        case HeardChar::Kind::Char:
            break;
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
