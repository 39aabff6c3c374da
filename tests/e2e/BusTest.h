// SPDX-License-Identifier: GPL-3.0-or-later
// What the end-to-end tests share: a fixture that fails, as root or in CI,
// when this machine cannot host the virtual bus (and skips, saying why, for
// another user, who cannot have it), and small helpers.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BusLog.h"
#include "VirtualBus.h"

namespace vantrell::e2e {

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = CVirtualBus::Unavailable();
        if (why.empty()) return;
        // Root can have the bus, and CI runs as root: there a skip would
        // hide a broken fixture, and a run that tested nothing would pass.
        if (::geteuid() == 0 || std::getenv("CI") != nullptr) FAIL() << "virtual bus unavailable: " << why;
        GTEST_SKIP() << "virtual bus unavailable: " << why;
    }

    // Writes a script into dir and returns its path.
    static std::string WriteScript(const std::string& dir, const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The run's trace, the pty's bytes checked against the log.
    static BusTrace Trace(const BusResult& result) { return ReadBusLog(result.log, result.wire); }

    // Expects the run to have ended with exitCode, leaving exactly these
    // datagrams (as BusTrace::Text writes them) on a wire without problems.
    static BusTrace ExpectOnBus(const BusResult& result, const std::string& datagrams, int exitCode = 0);
};

inline BusRun Command(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    BusRun run;
    run.argv = std::move(argv);
    run.env = std::move(env);
    return run;
}

// Everything a failed expectation should show about a run.
inline std::string Describe(const BusResult& result) {
    return "exit " + std::to_string(result.exitCode) + (result.timedOut ? " (timed out)" : "") +
           (result.setupError.empty() ? "" : "\nsetup: " + result.setupError) + "\nstdout:\n" + result.out +
           "\nstderr:\n" + result.err;
}

// A TCP port on loopback nobody listens on now, for a peer to take; 0 when
// none could be had.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// The program stands stopped (Ctrl-Z): its state in /proc is T.
inline bool StandsStopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto name = text.rfind(')');
    return name != std::string::npos && text.size() > name + 2 && text[name + 2] == 'T';
}

inline std::string Problems(const BusTrace& trace) {
    std::string text;
    for (const std::string& problem : trace.problems) text += problem + "\n";
    return text;
}

inline BusTrace BusTest::ExpectOnBus(const BusResult& result, const std::string& datagrams, int exitCode) {
    EXPECT_EQ(result.exitCode, exitCode) << Describe(result);
    BusTrace trace = Trace(result);
    EXPECT_EQ(trace.Text(), datagrams);
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    return trace;
}

}  // namespace vantrell::e2e
