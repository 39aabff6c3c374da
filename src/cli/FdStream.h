// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output and standard error as streams that know why they failed.
//
// A full disk or a reader that went away must end vantrell-send with a
// message that says so, not with a silent exit 0 or a death by SIGPIPE
// (main ignores SIGPIPE, so a closed pipe fails the write with EPIPE). The
// buffer keeps the errno of the write that failed for that message.
//
// A write that cannot go on (a pipe nobody reads, a terminal on hold) must
// not keep a stop request waiting either: the buffer waits for room in
// slices of 50 ms, and once a stop has been asked for, output that still
// finds no room is dropped, so the program can end.
#pragma once

#include <csignal>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace vantrell {

class FdStreamBuf final : public std::streambuf {
public:
    // pStop, when given, is non-zero once a stop has been asked for; it must
    // outlive the buffer. fd stays open.
    FdStreamBuf(int fd, const volatile std::sig_atomic_t* pStop);
    ~FdStreamBuf() override;

    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

    // The errno of the write that failed; 0 while none has.
    int Error() const { return m_nError; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool Flush();
    bool WriteAll(const char* data, std::size_t size);

    int m_fd;
    const volatile std::sig_atomic_t* m_pStop;
    char m_buffer[4096];
    int m_nError = 0;
};

// A standard stream that was closed would hand its number to the next
// open(): the serial port could become descriptor 1 and receive what the
// program writes there. Each closed one gets /dev/null, read-only, so that
// writes to it still fail (EBADF) as writes to a closed stream do. Call it
// first thing in main.
void KeepStandardStreamsTaken();

// Why stream stopped taking output ("No space left on device"), when its
// buffer is an FdStreamBuf that knows; otherwise empty.
std::string StreamErrorText(const std::ostream& stream);

}  // namespace vantrell
