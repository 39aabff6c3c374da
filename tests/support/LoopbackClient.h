// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP client of a program listening on loopback (vantrell-gateway's
// --listen), for tests: it sends, and reads what it is sent as it comes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "StreamReader.h"

namespace vantrell {

class LoopbackClient {
public:
    explicit LoopbackClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_reader(m_fd) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket is non-blocking (the reader made it so): wait for the connect.
        const int rc = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pollfd ready{m_fd, POLLOUT, 0};
        m_connected = rc == 0 || (errno == EINPROGRESS && ::poll(&ready, 1, 5000) == 1);
    }
    ~LoopbackClient() { ::close(m_fd); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }
    void Send(const std::string& text) {
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    void Close() { ::shutdown(m_fd, SHUT_RDWR); }
    StreamReader& In() { return m_reader; }
    // The port of this end, which the program's end sees as its peer's.
    std::uint16_t LocalPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    int m_fd;
    StreamReader m_reader;
    bool m_connected = false;
};

}  // namespace vantrell
