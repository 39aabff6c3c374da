// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSplitter.h"

namespace vantrell {

// m_text takes bytes while it holds at most 80, so it can reach 81, leaving room for a CR; the
// next byte cuts it to 80 and sets m_tooLong, and the rest up to the LF is discarded.
void LineSplitter::Feed(const char* data, std::size_t size, std::vector<Line>& lines) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!m_tooLong && !m_text.empty() && m_text.back() == '\r') m_text.pop_back();
            Line line;
            // For example, 80 characters then CR LF hold 81 bytes, lose the CR and come out
            // Complete; 81 characters then a bare LF stay at 81 and come out TooLong, cut to 80.
            line.kind = m_tooLong || m_text.size() > kMaxSentenceLength ? Line::Kind::TooLong : Line::Kind::Complete;
            if (m_text.size() > kMaxSentenceLength) m_text.resize(kMaxSentenceLength);
            line.text = std::move(m_text);
            lines.push_back(std::move(line));
            // A moved-from string is valid but unspecified, so it is emptied for the next line.
            m_text.clear();
            m_tooLong = false;
        } else if (m_tooLong) {
            continue;
        } else if (m_text.size() > kMaxSentenceLength) {
            // One byte past the bound is room for the CR of a CR LF; a
            // second one is not.
            m_text.resize(kMaxSentenceLength);
            m_tooLong = true;
        } else {
            m_text += c;
        }
    }
}

std::optional<LineSplitter::Line> LineSplitter::Finish() {
    if (m_text.empty() && !m_tooLong) return std::nullopt;
    Line line;
    line.kind = m_tooLong ? Line::Kind::TooLong : Line::Kind::Unterminated;
    if (m_text.size() > kMaxSentenceLength) m_text.resize(kMaxSentenceLength);
    line.text = std::move(m_text);
    m_text.clear();
    m_tooLong = false;
    return line;
}

std::optional<LineSplitter::Line> LineSplitter::Abandon() {
    std::optional<Line> line = Finish();
    if (line && line->kind == Line::Kind::Unterminated) line->kind = Line::Kind::Stale;
    return line;
}

}  // namespace vantrell
