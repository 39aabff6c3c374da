// SPDX-License-Identifier: GPL-3.0-or-later
// The real vantrell-gateway on the virtual bus, timed and counted from the
// UART log.
//
//   gateway_bench [OPTIONS] [N]
//
// Sending (the default): N sentences (200 unless given), one at a time.
// Each is written to the gateway's standard input once the previous
// datagram is on the wire and the line has rested (30 ms on an idle
// machine, 5 ms under --hog or --stalls). The datagrams alternate between a
// keystroke (4 bytes) and an autopilot status (9 bytes). Figures, each
// against its goal:
//   - the idle gap between consecutive bytes of one datagram, beyond what
//     the line itself needs: median under 1 bit time, and never 10 bit
//     times, at which another device may start talking in the middle of it
//     (with --hog: 0 such datagrams with real-time priority);
//   - the time from a sentence reaching the gateway's standard input to the
//     first start bit of its datagram: median under 5 ms on an idle bus.
// The virtual UART holds mark and space parity, so a datagram goes in two
// writes; --odd-even gives a UART that does not, so a datagram goes in as
// many writes as its bytes change between odd and even parity.
//
// Listening (--listen): N datagrams from another talker, back to back on
// the wire, numbered keystrokes, depths, winds and speeds; every 50th is
// one really cut short instead: by the next command byte, or by 150 ms of
// idle line followed by the bytes that would complete it, and with --flaws
// also by a framing error, a break, or a byte lost to an overrun. Figures:
// clean datagrams that did not come out (goal 0; with --flaws, those the
// driver's counters cannot tell from a flawed neighbour are lost as well),
// and sentences that came out although no talker sent them (goal 0),
// against what the wire really carried.
//
// Loaded (gateway_bench loaded [SECONDS] [--plain] [--fifo|--batch]
// [--log]): the CPU the gateway takes, translating both ways (--accept
// stalk,nmea, --output stalk,nmea, --verbose as its systemd unit runs it),
// on a bus other talkers keep busy for SECONDS (default 20): instruments, a
// GPS, a pilot and a route at about nine tenths of the line's 4800 baud,
// while a plotter sends twelve sentences a second. Goal: under 1 % of one
// core. The modelled UART runs inside the gateway's process, so the
// process's figure is the two together; the model counts the processor
// time it spends inside the gateway's calls itself (VBUS_STATS), and the
// gateway's own share is the rest. The model does not log, unless --log
// (to see what its log costs). Also printed: the process's wake-ups a
// second (voluntary context switches), which are what a loaded bus makes
// expensive. With --plain, the same without translation (--output stalk),
// to tell the translation's share from the rest. The UART hands each
// character over as it ends unless --fifo (a 16550A's or a Raspberry Pi
// PL011's receive FIFO: at 8 characters, or after 4 character times of
// quiet, a trigger level the gateway may not change), --fifo-root (a
// 16550A whose rx_trig_bytes the gateway, as root, sets to 1) or --batch
// (below). The counters the gateway prints at the end say how often it
// talked over another talker (collisions) and how many of their datagrams
// that spoilt (dropped).
//
// Load, for the sending and listening runs:
//   --hog       a process spinning on each of the machine's cores
//   --stalls    the gateway stopped (SIGSTOP) for 10 to 50 ms, then
//               continued, every 100 to 400 ms
// and for any run:
//   --batch     the port is a USB adapter with a 16 ms latency timer: what
//               it hears reaches the gateway in 16 ms batches
//   --odd-even  a UART without mark and space parity
//   --no-realtime  the gateway without real-time priority (its option)
//   --gateway PATH another vantrell-gateway (an older build, for a "before")
//
// GATEWAY_BENCH_LOG=PATH keeps the run's VirtualUart log there;
// GATEWAY_BENCH_DEBUG=1 prints each sentence that no talker sent whole.
//
// A benchmark, not a test: it prints and judges nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SeaTalkWire.h"
#include "TranslationMix.h"
#include "VirtualBus.h"

using namespace vantrell;
using namespace vantrell::e2e;

namespace {

constexpr double kBitUs = 1e6 / 4800.0;
constexpr std::int64_t kBitNs = 1000000000 / 4800;
constexpr std::int64_t kCharNs = 11 * 1000000000LL / 4800;
// How many characters after one lost to an overrun the gateway drops.
constexpr std::size_t kOverrunReach = 16;

struct Settings {
    bool listen = false;
    bool hog = false;
    bool stalls = false;
    bool batch = false;
    bool oddEven = false;
    bool noRealtime = false;
    bool flaws = false;
    bool loaded = false;
    bool plain = false;  // loaded: without translation
    bool fifo = false;   // a UART with a receive FIFO
    bool fifoRoot = false;  // with fifo: its trigger level shown, and the gateway may lower it
    bool log = false;    // loaded: the model logs every call, as in the tests
    std::string gateway = VANTRELL_GATEWAY;
    int count = 200;
};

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

// A field of a VirtualUart log line ("start=123"), as a number.
std::int64_t Field(const std::string& line, const char* key, std::int64_t fallback = 0) {
    const std::string wanted = std::string(" ") + key + "=";
    const std::size_t at = line.find(wanted);
    if (at == std::string::npos) return fallback;
    return std::strtoll(line.c_str() + at + wanted.size(), nullptr, 0);
}

std::string TextField(const std::string& line, const char* key) {
    const std::string wanted = std::string(" ") + key + "=";
    const std::size_t at = line.find(wanted);
    if (at == std::string::npos) return "";
    const std::size_t from = at + wanted.size();
    return line.substr(from, line.find(' ', from) - from);
}

// Follows VirtualUart's log as it grows, one whole line at a time.
class LogFollower {
public:
    explicit LogFollower(const std::string& path) : m_path(path) {}
    ~LogFollower() {
        if (m_fd >= 0) close(m_fd);
    }

    template <typename Each>
    void Poll(Each&& each) {
        if (m_fd < 0) m_fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            m_partial.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t from = 0;
        for (std::size_t end; (end = m_partial.find('\n', from)) != std::string::npos; from = end + 1) {
            each(m_partial.substr(from, end - from));
        }
        m_partial.erase(0, from);
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::string m_partial;
};

// A process spinning on each core, until destroyed.
class Hog {
public:
    explicit Hog(bool on) {
        if (!on) return;
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // None of the bench's descriptors: a pipe end held here
                // would keep the gateway's standard input from ending.
                syscall(SYS_close_range, 3U, ~0U, 0U);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~Hog() {
        for (const pid_t pid : m_pids) kill(pid, SIGKILL);
        for (const pid_t pid : m_pids) waitpid(pid, nullptr, 0);
    }
    Hog(const Hog&) = delete;
    Hog& operator=(const Hog&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// Stops the program now and then for tens of milliseconds, as a machine
// that swaps or a debugger would; until destroyed.
class Staller {
public:
    Staller(bool on, pid_t pid) {
        if (!on) return;
        m_thread = std::thread([this, pid] {
            std::mt19937 random(15);
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
                if (m_done) break;
                const int ms = 10 + static_cast<int>(random() % 41);
                kill(pid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                kill(pid, SIGCONT);
                ++stalls;
                stalledMs += ms;
            }
        });
    }
    ~Staller() {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
    }
    Staller(const Staller&) = delete;
    Staller& operator=(const Staller&) = delete;

    std::atomic<int> stalls{0};
    std::atomic<int> stalledMs{0};

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

BusLayout LayoutFor(const Settings& settings) {
    BusLayout layout;
    if (settings.fifoRoot) {
        layout.fifoTrigger = "8";
        layout.writableAttributes = true;
    }
    if (settings.batch) {
        layout.deviceName = "ttyUSB0";
        layout.sysType = "";
        layout.latencyTimer = "16";
    }
    return layout;
}

BusRun RunFor(const Settings& settings, const BusLayout& layout, int stdinFd) {
    BusRun run;
    run.argv = {settings.gateway, "--port", "/dev/" + layout.deviceName};
    if (settings.noRealtime) run.argv.push_back("--no-realtime");
    if (settings.oddEven) run.env.push_back("VBUS_NO_MARK_SPACE=1");
    if (settings.batch) run.env.push_back("VBUS_RX_BATCH_US=16000");
    if (settings.fifo) run.env.push_back("VBUS_RX_FIFO=8");
    run.stdinFd = stdinFd;
    run.limit = std::chrono::hours(2);
    return run;
}

std::string Load(const Settings& settings) {
    std::string load;
    if (settings.hog) load += " hog";
    if (settings.stalls) load += " stalls";
    if (settings.batch) load += " batch(16ms)";
    if (settings.fifo) load += " fifo(8)";
    if (settings.noRealtime) load += " no-realtime";
    if (settings.flaws) load += " flaws";
    return load.empty() ? " none" : load;
}

// The gateway started on the bus, its standard input a pipe the benchmark
// writes, with the load the settings ask for around it once it has the
// port.
class LoadedRun {
public:
    explicit LoadedRun(const Settings& settings) : m_layout(LayoutFor(settings)), bus(m_layout) {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        bus.Start(RunFor(settings, m_layout, input[0]));
        close(input[0]);
        m_input = input[1];
        // Until the gateway has the port, and a little more for its settings.
        while (bus.LogSoFar().find("open ") == std::string::npos && bus.Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_hog = std::make_unique<Hog>(settings.hog);
        m_staller = std::make_unique<Staller>(settings.stalls, bus.Pid());
    }
    ~LoadedRun() {
        if (m_input >= 0) close(m_input);
    }
    LoadedRun(const LoadedRun&) = delete;
    LoadedRun& operator=(const LoadedRun&) = delete;

    int Input() const { return m_input; }
    // Asks for the counters, ends the input and waits for the gateway,
    // with no more stalls meanwhile.
    BusResult Finish(int& stalls, int& stalledMs) {
        stalls = m_staller->stalls;
        stalledMs = m_staller->stalledMs;
        m_staller.reset();
        bus.Signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(m_input);
        m_input = -1;
        return bus.Wait();
    }

private:
    BusLayout m_layout;

public:
    CVirtualBus bus;

private:
    int m_input = -1;
    std::unique_ptr<Hog> m_hog;
    std::unique_ptr<Staller> m_staller;
};

// The counters SIGUSR1 asks for, as the gateway printed them last.
std::string CountersOf(const std::string& err) {
    const std::size_t at = err.rfind("received ");
    if (at == std::string::npos) return "(none)\n";
    return err.substr(at, err.find('\n', at) - at + 1);
}

// With GATEWAY_BENCH_LOG set, the run's VirtualUart log goes there, for a
// look at what happened around a figure.
void KeepLog(const BusResult& result) {
    const char* path = std::getenv("GATEWAY_BENCH_LOG");
    if (path == nullptr) return;
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return;
    std::fwrite(result.log.data(), 1, result.log.size(), file);
    std::fclose(file);
}

// ---------------------------------------------------------------- sending

struct WrittenByte {
    std::uint8_t value = 0;
    bool command = false;
    std::string parity;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

Parity ParityNamed(const std::string& name) {
    if (name == "odd") return Parity::Odd;
    if (name == "even") return Parity::Even;
    if (name == "mark") return Parity::Mark;
    if (name == "space") return Parity::Space;
    return Parity::None;
}

int Send(const Settings& settings) {
    const std::string sentences[] = {"$STALK,86,11,01,FE\r\n", "$STALK,84,06,2D,5A,02,00,FE,00,08\r\n"};
    const std::size_t lengths[] = {4, 9};
    const bool loaded = settings.hog || settings.stalls;
    const std::int64_t restNs = loaded ? 5000000 : 30000000;

    LoadedRun run(settings);
    CVirtualBus& bus = run.bus;
    LogFollower log(bus.LogPath());
    std::vector<WrittenByte> bytes;
    auto follow = [&](const std::string& line) {
        if (line.rfind("write ", 0) != 0) return;
        WrittenByte byte;
        byte.value = static_cast<std::uint8_t>(Field(line, "byte"));
        byte.parity = TextField(line, "parity");
        const Parity parity = ParityNamed(byte.parity);
        byte.command = parity != Parity::None && ParityBit(byte.value, parity);
        byte.start = Field(line, "start");
        byte.end = Field(line, "end");
        bytes.push_back(byte);
    };

    std::vector<std::int64_t> sentAt;
    std::size_t expectedWrites = 0;
    for (int i = 0; i < settings.count && bus.Running(); ++i) {
        const std::string& sentence = sentences[i % 2];
        sentAt.push_back(NowNs());
        if (write(run.Input(), sentence.data(), sentence.size()) != static_cast<ssize_t>(sentence.size())) break;
        expectedWrites += lengths[i % 2];
        // Until the whole datagram has been written, then until the line
        // has rested after its last stop bit.
        const std::int64_t giveUp = NowNs() + 5000000000LL;
        while ((log.Poll(follow), bytes.size() < expectedWrites) && NowNs() < giveUp && bus.Running()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const std::int64_t restUntil = (bytes.empty() ? NowNs() : bytes.back().end) + restNs;
        while (NowNs() < restUntil) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int stalls = 0;
    int stalledMs = 0;
    const BusResult result = run.Finish(stalls, stalledMs);
    log.Poll(follow);
    KeepLog(result);

    std::vector<double> gapsUs;
    std::vector<double> switchGapsUs;  // where the parity changes inside a datagram
    std::vector<double> latencyMs;
    std::size_t datagram = 0;
    std::size_t gappedDatagrams = 0;
    bool gapped = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const WrittenByte& byte = bytes[i];
        if (byte.command) {
            if (datagram < sentAt.size()) latencyMs.push_back(static_cast<double>(byte.start - sentAt[datagram]) / 1e6);
            ++datagram;
            gapped = false;
        } else if (i > 0) {
            gapsUs.push_back(static_cast<double>(byte.start - bytes[i - 1].end) / 1e3);
            if (byte.parity != bytes[i - 1].parity) switchGapsUs.push_back(gapsUs.back());
            if (gapsUs.back() >= 10 * kBitUs && !gapped) {
                gapped = true;
                ++gappedDatagrams;
            }
        }
    }
    const double maxGap = gapsUs.empty() ? 0 : *std::max_element(gapsUs.begin(), gapsUs.end());
    std::printf("gateway sending (%s parity; load:%s): %zu datagrams of %d on the wire, exit %d\n",
                settings.oddEven ? "odd and even" : "mark and space", Load(settings).c_str(), datagram,
                settings.count, result.exitCode);
    std::printf("  datagrams sent with 10 bit times of idle or more inside: %zu  [goal: 0 with real-time priority]\n",
                gappedDatagrams);
    std::printf("  idle gap between bytes of a datagram: median %.1f us (%.3f bit), p99 %.1f us (%.3f bit), "
                "max %.1f us (%.3f bit) over %zu gaps  [goal: median < 1 bit, never 10 bits]\n",
                Percentile(gapsUs, 50), Percentile(gapsUs, 50) / kBitUs, Percentile(gapsUs, 99),
                Percentile(gapsUs, 99) / kBitUs, maxGap, maxGap / kBitUs, gapsUs.size());
    std::printf("  of which at a parity switch: median %.1f us (%.3f bit), p99 %.1f us (%.3f bit) over %zu\n",
                Percentile(switchGapsUs, 50), Percentile(switchGapsUs, 50) / kBitUs, Percentile(switchGapsUs, 99),
                Percentile(switchGapsUs, 99) / kBitUs, switchGapsUs.size());
    std::printf("  sentence to first start bit: median %.3f ms, p99 %.3f ms, max %.3f ms  "
                "[goal: median < 5 ms on an idle bus]\n",
                Percentile(latencyMs, 50), Percentile(latencyMs, 99),
                latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end()));
    if (settings.stalls) std::printf("  stalls: %d, %d ms in all\n", stalls, stalledMs);
    auto said = [&result](const char* cause) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = result.err.find(cause, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    std::printf("  said with idle inside: %zu, of which put down to a stop %zu, to a busy machine %zu, to a late wake-up "
                "or the port %zu\n",
                said("of idle line inside it"), said("stopped (SIGSTOP)"), said("too busy"), said("woke late even at real-time"));
    std::printf("  the gateway's counters: %s", CountersOf(result.err).c_str());
    return result.exitCode;
}

// ---------------------------------------------------------------- listening

using Bytes = std::vector<std::uint8_t>;

// One thing another talker says: a datagram, or one cut short.
struct Item {
    std::vector<VbusRecord> records;
    Bytes clean;          // the datagram a listener must put out; empty for one cut short
    std::size_t frames = 0;  // frames it puts on the wire
    std::int64_t wireNs = 0;
};

VbusRecord Char(std::uint8_t value, bool command) { return {kVbusChar, value, static_cast<std::uint8_t>(command), 0, 0}; }

Item Datagram(const Bytes& bytes) {
    Item item;
    for (std::size_t i = 0; i < bytes.size(); ++i) item.records.push_back(Char(bytes[i], i == 0));
    item.clean = bytes;
    return item;
}

// The k-th way of cutting a depth datagram (00 02 00 64 00) short: with
// flaws, every way; without, only those a listener finds by the bytes and
// their timing (the next command byte, a long idle line), so that every
// clean datagram lost is one lost to timing.
Item CutShort(int k, bool flaws) {
    Item item;
    switch (flaws ? k % 5 : k % 2 == 0 ? 0 : 4) {
        case 0:  // its talker gave up after two bytes; the next talker's command byte follows
            item.records = {Char(0x00, true), Char(0x02, false)};
            break;
        case 1:  // a framing error at its fourth byte
            item.records = {Char(0x00, true), Char(0x02, false), Char(0x00, false),
                            {kVbusFramingError, 0x64, 0, 0, 0}, Char(0x00, false)};
            break;
        case 2:  // a break at its fourth byte
            item.records = {Char(0x00, true), Char(0x02, false), Char(0x00, false), {kVbusBreak, 0, 0, 0, 22}};
            break;
        case 3:  // its second byte lost to an overrun: 00 00 64 would read as a whole datagram
            item.records = {Char(0x00, true), {kVbusOverrun, 0x02, 0, 0, 0}, Char(0x00, false), Char(0x64, false),
                            Char(0x00, false)};
            break;
        default:  // 150 ms of idle line, then the two bytes that would complete it
            item.records = {Char(0x00, true), Char(0x02, false), Char(0x00, false), {kVbusIdle, 0, 0, 0, 720},
                            Char(0x64, false), Char(0x00, false)};
            break;
    }
    return item;
}

void Measure(Item& item) {
    for (const VbusRecord& record : item.records) {
        if (record.kind == kVbusIdle) {
            item.wireNs += record.bits * kBitNs;
        } else if (record.kind == kVbusBreak) {
            item.wireNs += (record.bits + 1) * kBitNs;
            ++item.frames;
        } else {
            item.wireNs += record.kind == kVbusFramingError ? kCharNs + kBitNs : kCharNs;
            ++item.frames;
        }
    }
}

// The datagrams of $STALK sentences.
std::vector<Bytes> SentencesOut(const std::string& out) {
    std::vector<Bytes> datagrams;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("$STALK,", 0) != 0) continue;
        Bytes bytes;
        std::istringstream fields(line.substr(7, line.find('*') - 7));
        std::string field;
        while (std::getline(fields, field, ',')) bytes.push_back(static_cast<std::uint8_t>(std::stoul(field, nullptr, 16)));
        datagrams.push_back(bytes);
    }
    return datagrams;
}

int Listen(const Settings& settings) {
    // Keystrokes, depths, apparent winds and speeds, each numbered, so that
    // what comes out can be told apart from its neighbours.
    auto clean = [](int i) -> Bytes {
        const auto low = static_cast<std::uint8_t>(i);
        const auto high = static_cast<std::uint8_t>(i >> 8);
        switch (i % 4) {
            case 0: return {0x86, 0x11, low, static_cast<std::uint8_t>(~low)};
            case 1: return {0x00, 0x02, 0x00, low, high};
            case 2: return {0x11, 0x01, low, high};
            default: return {0x20, 0x01, low, high};
        }
    };
    std::vector<Item> items;
    int cutShort = 0;
    for (int i = 0; i < settings.count; ++i) {
        items.push_back(i % 50 == 49 ? CutShort(cutShort++, settings.flaws) : Datagram(clean(i)));
        Measure(items.back());
    }

    LoadedRun run(settings);
    CVirtualBus& bus = run.bus;

    // What the wire really carried: each foreign frame in the order put on
    // it, with its times.
    struct Placed {
        std::int64_t start, end;
    };
    std::vector<Placed> placed;
    LogFollower log(bus.LogPath());
    auto follow = [&](const std::string& line) {
        if (line.rfind("foreign ", 0) == 0) placed.push_back({Field(line, "start"), Field(line, "end")});
    };

    // Fed a second ahead of the wire, so that the line never runs dry in a
    // datagram while the gateway stands stopped (a datagram's records go in
    // one write, and the wire takes them back to back).
    const std::int64_t began = NowNs();
    std::int64_t wireAheadNs = 0;
    for (std::size_t i = 0; i < items.size() && bus.Running();) {
        log.Poll(follow);
        if (wireAheadNs > NowNs() - began + 1000000000LL) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::vector<VbusRecord> chunk;
        for (int n = 0; n < 20 && i < items.size(); ++n, ++i) {
            chunk.insert(chunk.end(), items[i].records.begin(), items[i].records.end());
            wireAheadNs += items[i].wireNs;
        }
        // The pipe holds far more than a second of wire, so the model takes
        // it all as the gateway looks at the port.
        bus.InjectRecords(chunk);
    }
    // Until the wire has carried it all, and the gateway has read it.
    std::size_t frames = 0;
    for (const Item& item : items) frames += item.frames;
    const std::int64_t giveUp = NowNs() + 60000000000LL;
    while ((log.Poll(follow), placed.size() < frames) && NowNs() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::int64_t lastEnd = placed.empty() ? NowNs() : placed.back().end;
    while (NowNs() < lastEnd + 300000000LL) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int stalls = 0;
    int stalledMs = 0;
    const BusResult result = run.Finish(stalls, stalledMs);
    log.Poll(follow);
    KeepLog(result);

    // The truth of the wire: a clean datagram whose frames were not back
    // to back did not go out clean (the feed ran dry inside it).
    std::size_t frame = 0;
    std::size_t notClean = 0;
    // An overrun costs the characters that may follow the lost one, a
    // UART's FIFO of them (ParmrkDecoder.h): datagrams that begin within
    // them are kept apart in the figures.
    std::vector<Bytes> expected;
    std::vector<bool> afterLoss;
    std::size_t lossReach = 0;
    for (const Item& item : items) {
        bool backToBack = true;
        for (std::size_t k = 1; k < item.frames && frame + k < placed.size(); ++k) {
            backToBack = backToBack && placed[frame + k].start - placed[frame + k - 1].end < 10 * kBitNs;
        }
        frame += item.frames;
        const bool reached = lossReach > 0;
        lossReach -= std::min(lossReach, item.frames);
        for (const VbusRecord& record : item.records) {
            if (record.kind == kVbusOverrun) lossReach = kOverrunReach + item.frames;
        }
        if (item.clean.empty()) continue;
        if (backToBack) {
            expected.push_back(item.clean);
            afterLoss.push_back(reached);
        } else {
            ++notClean;
        }
    }

    // What came out against what the wire carried, in order.
    const std::vector<Bytes> out = SentencesOut(result.out);
    std::size_t matched = 0;
    std::size_t next = 0;
    std::size_t unexpected = 0;
    std::size_t lostNearLoss = 0;
    std::size_t lostElsewhere = 0;
    auto missed = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) ++(afterLoss[k] ? lostNearLoss : lostElsewhere);
    };
    for (const Bytes& datagram : out) {
        std::size_t at = next;
        while (at < expected.size() && at < next + 200 && expected[at] != datagram) ++at;
        if (at < expected.size() && expected[at] == datagram) {
            ++matched;
            missed(next, at);
            next = at + 1;
        } else {
            if (std::getenv("GATEWAY_BENCH_DEBUG") != nullptr) {
                std::string text;
                for (const std::uint8_t b : datagram) text += " " + std::to_string(b);
                std::fprintf(stderr, "unexpected after %zu:%s\n", next, text.c_str());
            }
            ++unexpected;
        }
    }
    missed(next, expected.size());
    const std::size_t cleanSent = expected.size();
    std::printf("gateway listening (load:%s): %d datagrams from another talker, back to back; %d of them cut short\n",
                Load(settings).c_str(), settings.count, cutShort);
    std::printf("  clean datagrams on the wire %zu, put out %zu, dropped %zu  [goal: 0 dropped]\n", cleanSent, matched,
                lostElsewhere);
    std::printf("  and %zu more dropped that began within %zu characters after one lost to an overrun, as they must\n",
                lostNearLoss, kOverrunReach);
    std::printf("  sentences put out that no talker sent whole: %zu  [goal: 0]\n", unexpected);
    if (notClean != 0) std::printf("  (%zu meant to be clean were not back to back on the wire)\n", notClean);
    if (settings.stalls) std::printf("  stalls: %d, %d ms in all\n", stalls, stalledMs);
    std::printf("  exit %d; the gateway's counters: %s", result.exitCode, CountersOf(result.err).c_str());
    return result.exitCode;
}

// ---------------------------------------------------------------- loaded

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

// How often a process has gone to sleep: its voluntary context switches.
long long WakeUps(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return 0;
    long long switches = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &switches) == 1) break;
    }
    std::fclose(status);
    return switches;
}

// The processor time the modelled UART has counted for itself (VBUS_STATS),
// in seconds.
double ModelCpuSeconds(const std::string& path) {
    std::uint64_t ns = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (pread(fd, &ns, sizeof ns, 0) != static_cast<ssize_t>(sizeof ns)) ns = 0;
    close(fd);
    return static_cast<double>(ns) / 1e9;
}

std::vector<SeaTalkChar> Chars(const std::vector<std::uint8_t>& bytes) {
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

// A program's standard error, read as it comes so that it never fills up.
class ErrorReader {
public:
    ErrorReader() {
        if (pipe2(m_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        m_thread = std::thread([this] {
            char buffer[4096];
            for (ssize_t got; (got = read(m_fds[0], buffer, sizeof buffer)) > 0;) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_text.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    ~ErrorReader() {
        CloseWriter();
        if (m_thread.joinable()) m_thread.join();
        close(m_fds[0]);
    }
    ErrorReader(const ErrorReader&) = delete;
    ErrorReader& operator=(const ErrorReader&) = delete;

    int Writer() const { return m_fds[1]; }
    // Once the program has it too.
    void CloseWriter() {
        if (m_fds[1] >= 0) close(m_fds[1]);
        m_fds[1] = -1;
    }
    std::string Text() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    // Everything, once the program has ended.
    std::string Finish() {
        CloseWriter();
        if (m_thread.joinable()) m_thread.join();
        return Text();
    }

private:
    int m_fds[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_text;
};

std::string UartKind(const Settings& settings) {
    if (settings.fifoRoot) return "a 16550A, its receive FIFO's trigger level of 8 lowered to 1 by the gateway";
    if (settings.fifo) return "a UART with a receive FIFO (8 characters, or 4 character times of quiet)";
    if (settings.batch) return "a USB adapter (16 ms latency timer)";
    return "a UART handing over each character as it ends";
}

int Loaded(const Settings& settings) {
    const BusLayout layout = LayoutFor(settings);
    CVirtualBus bus(layout);
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return 1;
    const std::string stats = bus.ScratchDir() + "/vbus-stats";
    {
        const std::uint64_t zero = 0;
        const int fd = open(stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) return 1;
        close(fd);
    }
    ErrorReader errors;
    BusRun run = RunFor(settings, layout, input[0]);
    run.argv.insert(run.argv.end(), {"--accept", "stalk,nmea", "--verbose"});
    if (settings.plain) run.argv.insert(run.argv.end(), {"--output", "stalk"});
    run.env.push_back("VBUS_STATS=" + stats);
    if (!settings.log) run.env.push_back("VBUS_LOG=");
    run.stderrFd = errors.Writer();
    run.limit = std::chrono::seconds(settings.count + 60);
    bus.Start(run);
    close(input[0]);
    errors.CloseWriter();
    while (errors.Text().find(": open, ") == std::string::npos && bus.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::vector<std::uint8_t>> mix = bench::BusSecond();
    std::string plotterSecond;
    for (const char* sentence : bench::PlotterSecond()) plotterSecond += std::string(sentence) + "\r\n";
    const double cpuStart = ProcessCpuSeconds(bus.Pid());
    const double modelStart = ModelCpuSeconds(stats);
    const long long wakeUpsStart = WakeUps(bus.Pid());
    const std::int64_t wallStart = NowNs();
    for (int second = 0; second < settings.count && bus.Running(); ++second) {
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
    const double model = ModelCpuSeconds(stats) - modelStart;
    const long long wakeUps = WakeUps(bus.Pid()) - wakeUpsStart;
    const double wall = static_cast<double>(NowNs() - wallStart) / 1e9;
    close(input[1]);
    bus.Signal(SIGINT);
    const BusResult result = bus.Wait();
    const std::string err = errors.Finish();
    KeepLog(result);
    auto percent = [wall](double seconds) { return 100.0 * seconds / wall; };
    std::printf("gateway on a loaded bus, %s; %s; the model %s%s:\n",
                settings.plain ? "without translation" : "translating both ways", UartKind(settings).c_str(),
                settings.log ? "logging every call" : "not logging",
                settings.gateway == VANTRELL_GATEWAY ? "" : ("; " + settings.gateway).c_str());
    std::printf("  the process %.2f %% of one core (%.2f s CPU in %.1f s), %.0f wake-ups a second\n", percent(cpu),
                cpu, wall, static_cast<double>(wakeUps) / wall);
    std::printf("  of which the modelled UART %.2f %%, the gateway itself %.2f %%  [goal: < 1 %%]\n",
                percent(model), percent(cpu - model));
    std::printf("  exit %d; the gateway's counters: %s", result.exitCode, CountersOf(err).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "loaded") {
        settings.loaded = true;
        settings.count = 20;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listen") {
            settings.listen = true;
        } else if (arg == "--hog") {
            settings.hog = true;
        } else if (arg == "--stalls") {
            settings.stalls = true;
        } else if (arg == "--batch") {
            settings.batch = true;
        } else if (arg == "--odd-even" || arg == "odd-even") {
            settings.oddEven = true;
        } else if (arg == "--no-realtime") {
            settings.noRealtime = true;
        } else if (arg == "--flaws") {
            settings.flaws = true;
        } else if (arg == "--fifo") {
            settings.fifo = true;
        } else if (arg == "--fifo-root") {
            settings.fifo = settings.fifoRoot = true;
        } else if (arg == "--plain" && settings.loaded) {
            settings.plain = true;
        } else if (arg == "--log" && settings.loaded) {
            settings.log = true;
        } else if (arg == "--gateway" && i + 1 < argc) {
            settings.gateway = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            settings.count = std::atoi(arg.c_str());
        } else {
            std::fprintf(stderr, "gateway_bench: unknown argument '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (const std::string why = CVirtualBus::Unavailable(); !why.empty()) {
        std::fprintf(stderr, "gateway_bench: %s\n", why.c_str());
        return 125;
    }
    if (settings.loaded) return Loaded(settings);
    return settings.listen ? Listen(settings) : Send(settings);
}
