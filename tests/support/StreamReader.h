// SPDX-License-Identifier: GPL-3.0-or-later
// What a descriptor (a program's standard output, a socket) has said so
// far, read as it comes, each wait bounded: a test waits for words, never
// for a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace vantrell {

class StreamReader {
public:
    // Makes fd non-blocking; the descriptor stays the caller's.
    explicit StreamReader(int fd) : m_fd(fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

    // Reads until the text holds what count times, or the time is up; true
    // when it does.
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = std::chrono::seconds(10),
                 std::size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Occurrences(what) < count) {
            if (!ReadUntil(deadline)) return Occurrences(what) >= count;
        }
        return true;
    }
    bool WaitForCount(const std::string& what, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return WaitFor(what, limit, count);
    }

    // Reads until the writer closes; true when it has, within limit.
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_ended && std::chrono::steady_clock::now() < deadline) ReadUntil(deadline);
        return m_ended;
    }

    // Everything until the writer closes (bounded).
    const std::string& Rest() {
        WaitForEnd();
        return m_text;
    }

    std::size_t Occurrences(const std::string& what) const {
        std::size_t n = 0;
        for (auto at = m_text.find(what); at != std::string::npos; at = m_text.find(what, at + what.size())) ++n;
        return n;
    }

    const std::string& Text() const { return m_text; }

private:
    // One read, once there is something or the deadline has passed; false
    // when nothing more will come by then.
    bool ReadUntil(std::chrono::steady_clock::time_point deadline) {
        if (m_ended) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            m_text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_ended = true;
            return false;
        }
        return true;
    }

    int m_fd;
    std::string m_text;
    bool m_ended = false;
};

}  // namespace vantrell
