// SPDX-License-Identifier: GPL-3.0-or-later
// The real vantrell-gateway on the virtual bus, timed from the UART log.
//
//   gateway_bench [N [odd-even]]
//                        N sentences (default 200), one at a time on an idle
//                        bus: each is written to the gateway's standard
//                        input once the previous datagram is on the wire
//                        and the line has been idle for 30 ms
//   gateway_bench loaded [SECONDS [plain]]
//                        the CPU the whole gateway takes, translating both
//                        ways (--accept stalk,nmea, --output stalk,nmea), on
//                        a bus other talkers keep busy for SECONDS (default
//                        20): instruments, a GPS, a pilot and a route at
//                        about nine tenths of the line's 4800 baud, while a
//                        plotter sends twelve sentences a second. Goal:
//                        under 1 % of one core. The figure includes the
//                        modelled UART, which runs inside the gateway's
//                        process: an upper bound. With "plain", the same
//                        without translation (--output stalk), to tell the
//                        translation's share from the rest.
//
// Two figures, each against its goal:
//   - the idle gap between consecutive bytes of one datagram, beyond what
//     the line itself needs (a byte follows the one before when that one's
//     stop bit ends): median under 1 bit time, and never 10 bit times, at
//     which another device may start talking in the middle of it;
//   - the time from a sentence reaching the gateway's standard input to the
//     first start bit of its datagram: median under 5 ms.
// The datagrams alternate between a keystroke (4 bytes) and an autopilot
// status (9 bytes). The virtual UART holds mark and space parity, so the
// gateway sends a datagram in two writes; with "odd-even" it is a UART that
// does not, and a datagram goes in as many writes as its bytes change
// between odd and even parity. A benchmark, not a test: it prints and
// judges nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BusLog.h"
#include "TranslationMix.h"
#include "VirtualBus.h"

using namespace vantrell;
using namespace vantrell::e2e;

namespace {

constexpr double kBitUs = 1e6 / 4800.0;

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::size_t Writes(const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("\nwrite "); at != std::string::npos; at = log.find("\nwrite ", at + 1)) ++n;
    return n + (log.rfind("write ", 0) == 0 ? 1 : 0);
}

// The CPU time a process has taken, user and system, in seconds.
double ProcessCpuSeconds(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return 0;
    char text[1024] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[got] = '\0';
    const char* after = std::strrchr(text, ')');
    if (after == nullptr) return 0;
    // Fields 14 and 15 (utime, stime), counted from the state, field 3.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<SeaTalkChar> Chars(const std::vector<std::uint8_t>& bytes) {
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

int Loaded(int seconds, bool translating) {
    CVirtualBus bus;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return 1;
    BusRun run;
    run.argv = {VANTRELL_GATEWAY, "--port", "/dev/ttyS0", "--accept", "stalk,nmea"};
    if (!translating) run.argv = {VANTRELL_GATEWAY, "--port", "/dev/ttyS0", "--output", "stalk"};
    run.stdinFd = input[0];
    run.limit = std::chrono::seconds(seconds + 60);
    bus.Start(run);
    close(input[0]);
    while (bus.LogSoFar().find("open ") == std::string::npos && bus.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::vector<std::uint8_t>> mix = bench::BusSecond();
    std::string plotterSecond;
    for (const char* sentence : bench::PlotterSecond()) plotterSecond += std::string(sentence) + "\r\n";
    const double cpuStart = ProcessCpuSeconds(bus.Pid());
    const std::int64_t wallStart = NowNs();
    for (int second = 0; second < seconds && bus.Running(); ++second) {
        // Four rounds of the mix, each datagram after the 10 bit times of
        // idle line a talker waits: about nine tenths of the line.
        for (int round = 0; round < 4; ++round) {
            for (const auto& datagram : mix) {
                bus.InjectIdle(10);
                bus.Inject(Chars(datagram));
            }
        }
        if (write(input[1], plotterSecond.data(), plotterSecond.size()) != static_cast<ssize_t>(plotterSecond.size())) {
            break;
        }
        const std::int64_t next = wallStart + static_cast<std::int64_t>(second + 1) * 1000000000;
        while (NowNs() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double cpu = ProcessCpuSeconds(bus.Pid()) - cpuStart;
    const double wall = static_cast<double>(NowNs() - wallStart) / 1e9;
    close(input[1]);
    bus.Signal(SIGINT);
    const BusResult result = bus.Wait();
    std::printf("gateway on a loaded bus, %s: %.2f %% of one core (%.2f s CPU in %.1f s)  [goal: < 1 %%]\n",
                translating ? "translating both ways" : "without translation", 100.0 * cpu / wall, cpu, wall);
    const std::size_t counters = result.err.rfind("received ");
    if (counters != std::string::npos) std::printf("the gateway's counters: %s", result.err.c_str() + counters);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string why = CVirtualBus::Unavailable(); !why.empty()) {
        std::fprintf(stderr, "gateway_bench: %s\n", why.c_str());
        return 125;
    }
    if (argc > 1 && std::string(argv[1]) == "loaded") {
        return Loaded(argc > 2 ? std::atoi(argv[2]) : 20, !(argc > 3 && std::string(argv[3]) == "plain"));
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string sentences[] = {"$STALK,86,11,01,FE\r\n", "$STALK,84,06,2D,5A,02,00,FE,00,08\r\n"};
    const std::size_t lengths[] = {4, 9};

    CVirtualBus bus;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return 1;
    BusRun run;
    run.argv = {VANTRELL_GATEWAY, "--port", "/dev/ttyS0"};
    const bool oddEven = argc > 2 && std::string(argv[2]) == "odd-even";
    if (oddEven) run.env.push_back("VBUS_NO_MARK_SPACE=1");
    run.stdinFd = input[0];
    run.limit = std::chrono::minutes(10);
    bus.Start(run);
    close(input[0]);
    // Until the gateway has the port, nothing it is sent could go out.
    while (bus.LogSoFar().find("open ") == std::string::npos && bus.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<std::int64_t> sentAt;
    std::size_t expectedWrites = 0;
    for (int i = 0; i < count; ++i) {
        const std::string& sentence = sentences[i % 2];
        sentAt.push_back(NowNs());
        if (write(input[1], sentence.data(), sentence.size()) != static_cast<ssize_t>(sentence.size())) break;
        expectedWrites += lengths[i % 2];
        // Wait until the whole datagram has been written, then until the
        // line has rested 30 ms after its last stop bit, so that each
        // sentence meets an idle bus.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string log;
        while ((log = bus.LogSoFar(), Writes(log) < expectedWrites) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const BusTrace sofar = ReadBusLog(log);
        const std::int64_t restUntil = (sofar.bytes.empty() ? NowNs() : sofar.bytes.back().end) + 30000000;
        while (NowNs() < restUntil) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(input[1]);
    const BusResult result = bus.Wait();
    const BusTrace trace = ReadBusLog(result.log, result.wire);
    for (const std::string& problem : trace.problems) std::fprintf(stderr, "problem: %s\n", problem.c_str());

    std::vector<double> gapsUs;
    std::vector<double> switchGapsUs;  // where the parity changes inside a datagram
    std::vector<double> latencyMs;
    std::size_t datagram = 0;
    for (std::size_t i = 0; i < trace.bytes.size(); ++i) {
        const BusByte& byte = trace.bytes[i];
        if (byte.ch && byte.ch->command) {
            if (datagram < sentAt.size()) latencyMs.push_back(static_cast<double>(byte.start - sentAt[datagram]) / 1e6);
            ++datagram;
        } else if (i > 0) {
            gapsUs.push_back(static_cast<double>(byte.start - trace.bytes[i - 1].end) / 1e3);
            if (byte.parity != trace.bytes[i - 1].parity) switchGapsUs.push_back(gapsUs.back());
            if (gapsUs.back() >= 10 * kBitUs) {
                std::fprintf(stderr, "datagram %zu: %.1f us of idle before byte %s\n", datagram, gapsUs.back(),
                             byte.parity.c_str());
            }
        }
    }
    const double maxGap = gapsUs.empty() ? 0 : *std::max_element(gapsUs.begin(), gapsUs.end());
    std::printf("gateway (%s parity): %zu datagrams of %d on the wire, exit %d, %zu wire problems\n",
                oddEven ? "odd and even" : "mark and space", datagram, count, result.exitCode, trace.problems.size());
    std::printf("idle gap between bytes of a datagram: median %.1f us (%.3f bit), p99 %.1f us (%.3f bit), "
                "max %.1f us (%.3f bit) over %zu gaps  [goal: median < 1 bit, never 10 bits]\n",
                Percentile(gapsUs, 50), Percentile(gapsUs, 50) / kBitUs, Percentile(gapsUs, 99),
                Percentile(gapsUs, 99) / kBitUs, maxGap, maxGap / kBitUs, gapsUs.size());
    std::printf("  of which at a parity switch: median %.1f us (%.3f bit), p99 %.1f us (%.3f bit) over %zu\n",
                Percentile(switchGapsUs, 50), Percentile(switchGapsUs, 50) / kBitUs, Percentile(switchGapsUs, 99),
                Percentile(switchGapsUs, 99) / kBitUs, switchGapsUs.size());
    std::printf("sentence to first start bit on an idle bus: median %.3f ms, p99 %.3f ms, max %.3f ms  "
                "[goal: median < 5 ms]\n",
                Percentile(latencyMs, 50), Percentile(latencyMs, 99),
                latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end()));
    const std::size_t counters = result.err.rfind("received ");
    if (counters != std::string::npos) std::printf("the gateway's counters: %s", result.err.c_str() + counters);
    return result.exitCode;
}
