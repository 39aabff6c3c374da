// SPDX-License-Identifier: GPL-3.0-or-later
#include "FdStream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrell {

namespace {

// How long each poll waits for room, so a stop request is looked at least this often while output
// is blocked.
constexpr int kSliceMs = 50;

}  // namespace

// The put area spans the whole buffer, so overflow runs only once it is full.
FdStreamBuf::FdStreamBuf(int fd, const volatile std::sig_atomic_t* pStop) : m_fd(fd), m_pStop(pStop) {
    setp(m_buffer, m_buffer + sizeof m_buffer);
}

FdStreamBuf::~FdStreamBuf() { Flush(); }

// Called with a full buffer: Flush empties it and resets the put area, then the pending character
// becomes the first one of the fresh buffer; returning eof on failure lets the ostream set badbit.
FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FdStreamBuf::sync() { return Flush() ? 0 : -1; }

// Once an error is recorded nothing more is written and each flush fails; the put area is reset
// either way, so text that failed is discarded rather than retried.
bool FdStreamBuf::Flush() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    const bool ok = m_nError == 0 && WriteAll(pbase(), size);
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return ok;
}

bool FdStreamBuf::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        pollfd ready{m_fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kSliceMs);
        if (polled < 0 && errno != EINTR) {
            m_nError = errno;
            return false;
        }
        if (polled <= 0) {
            // Output that finds no room after a stop counts as written, so Flush reports success
            // and no error text appears.
            if (m_pStop != nullptr && *m_pStop != 0) return true;  // dropped: the program is stopping
            continue;
        }
        // Room, or an error (POLLERR, POLLHUP, POLLNVAL) that the write
        // reports with its reason. At most a page at a time, so that a
        // write after POLLOUT does not wait for a pipe to drain.
        const ssize_t written = ::write(m_fd, data, std::min<std::size_t>(size, 4096));
        if (written < 0) {
            // EAGAIN means the descriptor is non-blocking and became full after poll; the loop
            // polls again.
            if (errno == EINTR || errno == EAGAIN) continue;
            m_nError = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string StreamErrorText(const std::ostream& stream) {
    // Streams over any other buffer, and buffers with no failed write, give an empty string.
    const auto* buffer = dynamic_cast<const FdStreamBuf*>(stream.rdbuf());
    if (buffer == nullptr || buffer->Error() == 0) return std::string();
    return std::strerror(buffer->Error());
}

void KeepStandardStreamsTaken() {
    for (int fd = 0; fd <= 2; ++fd) {
        // fcntl fails with EBADF only for a closed descriptor; an open one, or any other failure,
        // is left alone.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDONLY);
        // open returns the lowest free number, usually the closed fd itself, which is then kept as
        // it is; otherwise the copy is moved onto fd.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace vantrell
