// SPDX-License-Identifier: GPL-3.0-or-later
// Text on its way to a descriptor that may not take it now: standard
// output read by SignalK, a TCP client, standard error.
//
// A reader that stops reading must not stall the bus or grow memory, so a
// queue holds at most its limit and refuses (whole) what would not fit;
// the caller decides what a refusal means (a dropped sentence, a dropped
// client). Writes happen only when poll says the descriptor is writable,
// and take at most a chunk the descriptor can take without blocking: a
// pipe that polls writable has room for PIPE_BUF bytes, a terminal for a
// line or two. A descriptor of our own (a client socket) is non-blocking
// and takes whatever it can.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrell {

class OutputQueue {
public:
    // For fd: how much one write may be, read from what fd is.
    static std::size_t ChunkFor(int fd);

    OutputQueue(std::size_t limit, std::size_t chunk) : m_limit(limit), m_chunk(chunk) {}

    // Appends text whole; false (nothing appended) when it would not fit.
    bool Push(std::string_view text);

    bool Empty() const { return Size() == 0; }
    std::size_t Size() const { return m_data.size() - m_head; }

    // Writes what fd takes now, at most one chunk. EAGAIN and EINTR are no
    // error. False on a write error; Error() then holds its errno.
    bool WriteSome(int fd);
    int Error() const { return m_error; }

private:
    std::size_t m_limit;
    std::size_t m_chunk;
    std::string m_data;
    std::size_t m_head = 0;  // what is written of m_data
    int m_error = 0;
};

}  // namespace vantrell
