// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's event loop with its TCP clients, run in a thread of the
// test on the simulated port, with a clock the test moves on: what a
// client that stalls may cost (nothing but its own place) is decided by
// times of minutes, which the test passes in an instant.
#include "GatewayRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "Pipe.h"
#include "Random.h"
#include "SeaTalkWire.h"
#include "SimulatedSerial.h"

namespace vantrell {
namespace {

using ::testing::HasSubstr;

class FixedRandom final : public RandomSource {
public:
    std::uint32_t Below(std::uint32_t) override { return 0; }
};

// The machine's monotonic clock, moved on by the test.
class OffsetClock final : public MonotonicClock {
public:
    std::uint64_t NowUs() const override { return SystemClock().NowUs() + offsetUs.load(); }
    std::atomic<std::uint64_t> offsetUs{0};
};

using Client = LoopbackClient;

// The gateway run on the simulated COM1 in a thread, listening on a free
// port of loopback.
class GatewayRunTest : public testing::Test {
protected:
    void SetUp() override {
        sim.AddPort("COM1");
        env = std::make_unique<GatewayEnvironment>(GatewayEnvironment{
            sim, sim.Clock(), clock, random, [](std::uint64_t) { return TimeOfDay{}; }, nullptr, signals});
        env->stdinFd = input.Reader();
        env->stdoutFd = output.Writer();
        env->stderrFd = errors.Writer();
        run = std::thread([this] { exitCode = RunGatewayProgram({"--listen", "0", "--verbose"}, *env); });
        ASSERT_TRUE(err.WaitFor("listening to the bus")) << err.Text();
        std::smatch match;
        const std::string said = err.Text();
        ASSERT_TRUE(std::regex_search(said, match, std::regex("clients on 127\\.0\\.0\\.1:([0-9]+)"))) << said;
        port = std::stoi(match[1]);
    }

    void TearDown() override { Finish(); }

    // Stops the run as SIGTERM would, and waits for it; the simulated wire
    // is the test's to read from then on.
    void Finish() {
        if (!run.joinable()) return;
        signals.stop = SIGTERM;
        input.Write("\n");
        run.join();
        EXPECT_EQ(exitCode, 128 + SIGTERM) << err.Text();
    }

    // Returns once the loop has taken in everything sent before: a line on
    // standard input that it refuses, in turn, and says so.
    void Barrier() {
        input.Write("$STALK,1\n");
        ASSERT_TRUE(err.WaitForCount("refused \"$STALK,1\"", ++m_barriers)) << err.Text();
    }

    // The gateway's end of client's connection, in this process; -1 when
    // it has none.
    int ServerEnd(const Client& client) const {
        for (int fd = 3; fd < 1024; ++fd) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
                continue;
            }
            sockaddr_in local{};
            length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            if (ntohs(peer.sin_port) == client.LocalPort() && ntohs(local.sin_port) == port) return fd;
        }
        return -1;
    }

    // Returns once the loop has read everything client sent: the kernel
    // has it on the gateway's side (acknowledged), and nothing is left
    // there unread; and once the loop has gone round since.
    void TakenIn(const Client& client) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int served = -1;
        while ((served = ServerEnd(client)) < 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the gateway does not take its client in";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (;;) {
            int unacknowledged = 0;
            int unread = 0;
            ASSERT_EQ(::ioctl(client.Fd(), SIOCOUTQ, &unacknowledged), 0);
            ASSERT_EQ(::ioctl(served, FIONREAD, &unread), 0);
            if (unacknowledged == 0 && unread == 0) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the gateway does not read its client";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Barrier();
    }

    void MoveClockOn(std::chrono::seconds by) {
        clock.offsetUs += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(by).count());
    }

    SimulatedSerial sim;
    OffsetClock clock;
    FixedRandom random;
    GatewaySignals signals;
    Pipe input, output, errors;
    StreamReader err{errors.Reader()};
    std::unique_ptr<GatewayEnvironment> env;
    std::thread run;
    int exitCode = -1;
    int port = 0;

private:
    std::size_t m_barriers = 0;
};

TEST_F(GatewayRunTest, AHalfLineLeftFiveSecondsIsDroppedNotJoinedToWhatComesNext) {
    Client client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("$STALK,86,11,01");
    TakenIn(client);
    MoveClockOn(std::chrono::seconds(4));
    Barrier();
    EXPECT_THAT(err.Text(), testing::Not(HasSubstr("its line end"))) << "not yet";
    MoveClockOn(std::chrono::seconds(2));
    Barrier();
    EXPECT_THAT(err.Text(), HasSubstr(": refused \"$STALK,86,11,01\": its line end did not come within 5 s, so it "
                                      "may be cut short"));
    // The end that comes now is a line of its own, not a datagram.
    client.Send(",FE\r\n$STALK,86,11,02,FD\r\n");
    TakenIn(client);
    Finish();
    EXPECT_EQ(FormatChars(sim.Chars()), "*86 11 02 FD");
}

TEST_F(GatewayRunTest, AClientThatNeitherSendsNorTakesAnythingForTenMinutesIsDisconnected) {
    Client quiet(port);
    Client talker(port);
    ASSERT_TRUE(quiet.Connected() && talker.Connected());
    Barrier();
    MoveClockOn(std::chrono::seconds(9 * 60));
    talker.Send("$GPGGA,1\r\n");  // news to nobody, but the talker is there
    TakenIn(talker);
    MoveClockOn(std::chrono::seconds(2 * 60));
    Barrier();
    EXPECT_TRUE(quiet.In().WaitForEnd());
    EXPECT_THAT(err.Text(), HasSubstr("disconnected: it neither sent nor took anything for 10 minutes"));
    talker.Send("$STALK,86,11,01,FE\r\n");
    TakenIn(talker);
    Finish();
    EXPECT_EQ(FormatChars(sim.Chars()), "*86 11 01 FE") << "the talker is still served";
}

// Sixteen clients that connected and stalled do not lock the seventeenth
// out: the one idle longest goes. Every client's socket asks the kernel to
// find a peer that went away.
TEST_F(GatewayRunTest, AFullServerLetsANewcomerInAndTheOneIdleLongestGoes) {
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(stalled.back()->Connected());
        Barrier();
        MoveClockOn(std::chrono::seconds(1));
    }
    stalled[0]->Send("\r\n");  // an empty line: the first is no longer the one idle longest
    TakenIn(*stalled[0]);
    Client newcomer(port);
    ASSERT_TRUE(newcomer.Connected());
    Barrier();
    EXPECT_TRUE(stalled[1]->In().WaitForEnd()) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr("disconnected to make room for client 127.0.0.1:"));
    newcomer.Send("$STALK,86,11,01,FE\r\n");
    TakenIn(newcomer);

    const int served = ServerEnd(newcomer);
    ASSERT_GE(served, 0);
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(served, SOL_SOCKET, SO_KEEPALIVE, &value, &size), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_KEEPIDLE, &value, &size), 0);
    EXPECT_EQ(value, 60);
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &size), 0);
    EXPECT_EQ(value, 30000);
    Finish();
    EXPECT_EQ(FormatChars(sim.Chars()), "*86 11 01 FE");
}

GatewaySignals g_stopSignals;

void OnStop(int nSignal) {
    if (g_stopSignals.stop == 0) g_stopSignals.stop = nSignal;
}

// Ctrl-C that comes while the loop is busy (here: writing to a standard
// error nobody reads yet) is blocked and stays pending; when the end of
// standard input is there too, ppoll returns with the input readable and
// leaves the signal pending. The run must be a stop all the same.
TEST(GatewayRunSignals, AStopPendingWithTheEndOfInputIsAStopNotAnExit0) {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, &action, &before), 0);
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);  // the run's thread inherits it
    sigset_t waitMask = mask;
    sigdelset(&waitMask, SIGINT);

    SimulatedSerial sim;
    sim.AddPort("COM1");
    OffsetClock clock;
    FixedRandom random;
    Pipe input, output, errors;
    // A standard error that is full: the run's first line blocks it.
    ::fcntl(errors.Writer(), F_SETFL, O_NONBLOCK);
    const std::string junk(4096, '.');
    while (::write(errors.Writer(), junk.data(), junk.size()) > 0) {
    }
    ::fcntl(errors.Writer(), F_SETFL, 0);
    GatewayEnvironment env{sim, sim.Clock(), clock, random, [](std::uint64_t) { return TimeOfDay{}; }, nullptr,
                           g_stopSignals, &waitMask};
    env.stdinFd = input.Reader();
    env.stdoutFd = output.Writer();
    env.stderrFd = errors.Writer();
    int exitCode = -1;
    std::atomic<bool> done{false};
    std::thread run([&] {
        exitCode = RunGatewayProgram({"--verbose"}, env);
        done = true;
    });
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);

    // Whether it stands in its first write yet or not, the signal waits
    // there: the run blocks it everywhere but in its wait.
    ASSERT_EQ(pthread_kill(run.native_handle(), SIGINT), 0);
    input.CloseWriter();
    while (!done) {
        char buffer[4096];
        pollfd ready{errors.Reader(), POLLIN, 0};
        if (::poll(&ready, 1, 20) > 0) {
            // Drained only, so that the run never waits on a full pipe.
            [[maybe_unused]] const ssize_t drained = ::read(errors.Reader(), buffer, sizeof buffer);
        }
    }
    run.join();
    EXPECT_EQ(exitCode, 128 + SIGINT);
    sigaction(SIGINT, &before, nullptr);
}

}  // namespace
}  // namespace vantrell
