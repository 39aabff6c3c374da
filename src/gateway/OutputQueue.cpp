// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputQueue.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantrell {

namespace {

// A terminal that polls writable has room for at least this much in its
// output buffer (the kernel's wake-up mark).
constexpr std::size_t kTerminalChunk = 256;

}  // namespace

std::size_t OutputQueue::ChunkFor(int fd) {
    struct stat node {};
    if (fstat(fd, &node) == 0 && S_ISREG(node.st_mode)) return SIZE_MAX;  // a file never blocks
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) return SIZE_MAX;
    if (isatty(fd) == 1) return kTerminalChunk;
    return PIPE_BUF;
}

bool OutputQueue::Push(std::string_view text) {
    if (Size() + text.size() > m_limit) return false;
    if (m_head > 0 && m_head >= m_data.size() / 2) {
        m_data.erase(0, m_head);
        m_head = 0;
    }
    m_data.append(text);
    return true;
}

bool OutputQueue::WriteSome(int fd) {
    while (!Empty()) {
        std::size_t size = Size();
        if (size > m_chunk) size = m_chunk;
        const ssize_t written = write(fd, m_data.data() + m_head, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            m_error = errno;
            return false;
        }
        m_head += static_cast<std::size_t>(written);
        // One chunk per readiness: the next poll says whether there is room.
        if (m_chunk != SIZE_MAX) break;
        if (static_cast<std::size_t>(written) < size) break;
    }
    if (Empty()) {
        m_data.clear();
        m_head = 0;
    }
    return true;
}

}  // namespace vantrell
