// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParmrkDecoder.h"

namespace vantrell {

namespace {

constexpr std::uint8_t kMark = 0xFF;

ReceivedChar DataChar(std::uint8_t value, bool parityError) {
    ReceivedChar ch;
    ch.kind = ReceivedChar::Kind::Data;
    ch.value = value;
    ch.parityError = parityError;
    return ch;
}

// A character that came as 0xFF 0x00 value.
ReceivedChar FlaggedChar(std::uint8_t value, ParmrkDecoder::Errors errors) {
    ReceivedChar ch;
    ch.value = value;
    if (value == 0x00 && errors.breaks) {
        ch.kind = ReceivedChar::Kind::Break;
    } else if (errors.framing) {
        ch.kind = ReceivedChar::Kind::FramingError;
    } else {
        ch = DataChar(value, true);
    }
    return ch;
}

}  // namespace

std::size_t ParmrkDecoder::Decode(const std::uint8_t* bytes, std::size_t n, Errors errors, ReceivedChar* out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = bytes[i];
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
                out[count++] = FlaggedChar(byte, errors);
                m_state = State::Plain;
                break;
        }
    }
    return count;
}

bool ParmrkDecoder::Flush(std::uint8_t& byte) {
    const bool lone = m_state == State::Escape;
    m_state = State::Plain;
    if (lone) byte = kMark;
    return lone;
}

}  // namespace vantrell
