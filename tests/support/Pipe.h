// SPDX-License-Identifier: GPL-3.0-or-later
// A pipe for one test: a stream to hand in as standard input or output,
// with either end closed when the test wants it so.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace vantrell {

class Pipe {
public:
    // Both ends close on exec, so a program started with one of them as a
    // standard stream holds no other copy of it.
    Pipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    }
    ~Pipe() {
        CloseWriter();
        CloseReader();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Reader() const { return m_fds[0]; }
    int Writer() const { return m_fds[1]; }
    void Write(const std::string& text) const {
        ASSERT_EQ(::write(m_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseWriter() { Close(m_fds[1]); }
    void CloseReader() { Close(m_fds[0]); }

private:
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int m_fds[2];
};

}  // namespace vantrell
