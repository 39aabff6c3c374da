// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-gateway, unmodified, on the virtual bus: sentences in become
// exactly those datagrams on the wire, datagrams other talkers put on the
// wire come out as sentences, a collision costs a retry and never a
// datagram twice, TCP clients are served beside standard input, and the
// systemd unit's command line serves them on an adapter's by-id name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusTest.h"
#include "LoopbackClient.h"
#include "Pipe.h"
#include "StreamReader.h"

#ifndef GPSD_PROGRAM
#error "GPSD_PROGRAM must name gpsd, or be empty"
#endif

namespace vantrell::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::int64_t kBitNs = 1000000000 / 4800;

std::vector<SeaTalkChar> Chars(const std::vector<std::uint8_t>& bytes) {
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

// Waits, within a bound, for ready to hold.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using Reader = StreamReader;
using Client = LoopbackClient;

// A gateway started on a bus, with its three standard streams in the test's
// hands: sentences go in while it runs, and what it says is read as it says it.
class RunningGateway {
public:
    // Verbose unless quiet: the tests wait for what it says it is doing.
    RunningGateway(CVirtualBus& bus, std::vector<std::string> args, std::vector<std::string> env = {},
                   bool quiet = false, const std::string& device = "/dev/ttyS0")
        : RunningGateway(bus, WholeCommand(OnTheBusPort(std::move(args), std::move(env), quiet, device))) {}

    // A run whose argv is the whole command line.
    struct WholeCommand {
        explicit WholeCommand(BusRun whole) : run(std::move(whole)) {}
        BusRun run;
    };
    RunningGateway(CVirtualBus& bus, WholeCommand command)
        : m_bus(bus), out(m_stdout.Reader()), err(m_stderr.Reader()) {
        BusRun& run = command.run;
        run.stdinFd = m_stdin.Reader();
        run.stdoutFd = m_stdout.Writer();
        run.stderrFd = m_stderr.Writer();
        run.limit = 60s;
        bus.Start(run);
        // The program holds its copies; the test keeps only its own ends.
        m_stdin.CloseReader();
        m_stdout.CloseWriter();
        m_stderr.CloseWriter();
    }

    void Send(const std::string& text) { m_stdin.Write(text); }
    void EndInput() { m_stdin.CloseWriter(); }

    // Waits for a gateway started with --listen 0 to be up; the TCP port it
    // took, or 0 when it never said.
    int ListenPort() {
        if (!err.WaitFor("listening to the bus")) return 0;
        std::smatch match;
        const std::string said = err.Text();
        return std::regex_search(said, match, std::regex("clients on 127\\.0\\.0\\.1:([0-9]+)")) ? std::stoi(match[1])
                                                                                                     : 0;
    }

    // Waits for the program to end; the run's log and wire.
    BusResult Wait() {
        EndInput();
        BusResult result = m_bus.Wait();
        result.out = out.Rest();
        result.err = err.Rest();
        return result;
    }

private:
    static BusRun OnTheBusPort(std::vector<std::string> args, std::vector<std::string> env, bool quiet,
                               const std::string& device) {
        BusRun run = Command({VANTRELL_GATEWAY, "--port", device}, std::move(env));
        if (!quiet) run.argv.push_back("--verbose");
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        return run;
    }

    CVirtualBus& m_bus;
    Pipe m_stdin, m_stdout, m_stderr;

public:
    Reader out;
    Reader err;
};

class GatewayTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::string(VANTRELL_GATEWAY).empty()) GTEST_SKIP() << "vantrell-gateway is not built in this tree";
    }

    // The gateway with text as its whole standard input.
    static BusResult WithInput(CVirtualBus& bus, const std::string& text, std::vector<std::string> args = {},
                          std::vector<std::string> env = {}) {
        RunningGateway gateway(bus, std::move(args), std::move(env));
        gateway.Send(text);
        return gateway.Wait();
    }

    // The idle time between consecutive bytes of each datagram we sent.
    static std::vector<std::int64_t> GapsInsideDatagrams(const BusTrace& trace) {
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < trace.bytes.size(); ++i) {
            const BusByte& byte = trace.bytes[i];
            if (byte.ch && !byte.ch->command) gaps.push_back(byte.start - trace.bytes[i - 1].end);
        }
        return gaps;
    }
};

TEST_F(GatewayTest, SentencesBecomeExactlyTheirDatagramsWithTheirBytesBackToBack) {
    CVirtualBus bus;
    const BusResult result = WithInput(bus,
                                  "$STALK,86,11,01,FE*4D\r\n"
                                  "$STALK,0,2,0,64,0\n"  // one-digit fields, LF only, as SignalK writes them
                                  "$STALK,84,06,2D,5A,02,00,FE,00,08\r\n");
    const BusTrace trace = ExpectOnBus(result, "*86 11 01 FE | *00 02 00 64 00 | *84 06 2D 5A 02 00 FE 00 08");
    EXPECT_THAT(result.err, HasSubstr("/dev/ttyS0: open, listening to the bus"));
    EXPECT_THAT(result.err, HasSubstr("received 0, sent 3, given up 0, expired 0, unconfirmed 0"));
    EXPECT_EQ(result.out, "") << "the gateway's own datagrams come back only with --echo-own";
    // How long the line stays idle at a parity switch depends on how soon
    // a loaded machine runs the gateway again, so it is measured by the
    // benchmark. What must hold whatever the load: an idle gap in which
    // another talker may start is never passed off as a clean send. (The
    // margin covers the gateway dating its writes a few microseconds apart
    // from the model.)
    std::int64_t longest = 0;
    for (const std::int64_t gap : GapsInsideDatagrams(trace)) longest = std::max(longest, gap);
    if (longest >= 12 * kBitNs) {
        EXPECT_THAT(result.err, HasSubstr("of idle line inside it")) << "a gap of " << longest << " ns went unsaid";
    }
    EXPECT_EQ(trace.Count("close"), 1u);
}

TEST_F(GatewayTest, ABadSentenceIsRefusedByNameAndTheRestStillGoesOut) {
    CVirtualBus bus;
    const BusResult result = WithInput(bus,
                                  "$STALK,86,11,01,FE*4E\r\n"      // bad checksum
                                  "$STALK,86,11,01\r\n"            // the length nibble says 4
                                  "$GPRMC,123519,A,4807.038,N\r\n"  // not for the bus: ignored
                                  "$STALK,86,11,02,FD\r\n"
                                  "$STALK,86,11,07,F");            // cut off: no line end
    ExpectOnBus(result, "*86 11 02 FD", 3);
    EXPECT_THAT(result.err, HasSubstr("standard input: refused \"$STALK,86,11,01,FE*4E\": bad checksum"));
    EXPECT_THAT(result.err, HasSubstr("standard input: refused \"$STALK,86,11,01\": not a valid datagram"));
    EXPECT_THAT(result.err, HasSubstr("standard input: refused \"$STALK,86,11,07,F\": the input ended inside it"));
    EXPECT_THAT(result.err, Not(HasSubstr("GPRMC")));
}

TEST_F(GatewayTest, WhatOthersSayOnTheBusComesOutAsSentencesAndMonitorLines) {
    for (const bool monitor : {false, true}) {
        SCOPED_TRACE(monitor ? "--monitor" : "sentences");
        CVirtualBus bus;
        RunningGateway gateway(bus, monitor ? std::vector<std::string>{"--monitor"} : std::vector<std::string>{});
        ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
        bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
        ASSERT_TRUE(gateway.out.WaitFor(monitor ? "depth 10.0 ft" : "$STALK,00,02,00,64,00*6D\r\n"))
            << gateway.out.Text() << gateway.err.Text();
        // A talker that gives up after three bytes, then a whole keystroke.
        bus.Inject(Chars({0x84, 0x06, 0x2D}));
        bus.Inject(Chars({0x86, 0x11, 0x01, 0xFE}));
        ASSERT_TRUE(gateway.out.WaitFor(monitor ? "keystroke from a remote control: auto" : "$STALK,86,11,01,FE*4D"))
            << gateway.out.Text() << gateway.err.Text();
        const BusResult result = gateway.Wait();
        ExpectOnBus(result, "");
        if (monitor) {
            EXPECT_THAT(result.out, HasSubstr("*84 06 2D"));
            EXPECT_THAT(result.out, HasSubstr("dropped: cut short by the next command byte"));
        } else {
            EXPECT_EQ(result.out,
                      "$STALK,00,02,00,64,00*6D\r\n$IIDPT,3.05,*58\r\n$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n"
                      "$STALK,86,11,01,FE*4D\r\n")
                << "a datagram heard in part never comes out";
        }
        EXPECT_THAT(result.err, HasSubstr("received 2, sent 0, given up 0, expired 0, unconfirmed 0, dropped 1"));
    }
}

TEST_F(GatewayTest, ACollisionCostsARetryAndTheDatagramArrivesWholeOnce) {
    CVirtualBus bus;
    // The second byte we write meets another talker's start bit.
    const BusResult result = WithInput(bus, "$STALK,84,06,2D,5A,02,00,FE,00,08\r\n", {"--echo-own"}, {"VBUS_COLLIDE_AT=2"});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    const BusTrace trace = Trace(result);
    const std::vector<std::vector<SeaTalkChar>> datagrams = trace.Datagrams();
    ASSERT_EQ(datagrams.size(), 2u) << trace.Text();
    EXPECT_LT(datagrams[0].size(), 9u) << "the first try stops at the collision: " << trace.Text();
    EXPECT_EQ(FormatChars(datagrams[1]), "*84 06 2D 5A 02 00 FE 00 08");
    // What the collision left on the wire may read as anything, a command
    // byte included; it is dropped, never put out.
    EXPECT_THAT(result.err, HasSubstr("received 0, sent 1, given up 0,")) << trace.HeardText();
    EXPECT_THAT(result.err, HasSubstr(", collisions 1,")) << trace.HeardText();
    EXPECT_EQ(result.out, "$STALK,84,06,2D,5A,02,00,FE,00,08*6C\r\n$IIHDM,90,M*05\r\n$IIRSA,-2,A,,V*48\r\n")
        << "reported sent once";
}

TEST_F(GatewayTest, AnInterfaceWithoutAReceiveLineSendsOnlyWithTxOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } const cases[] = {
        {"--tx-only sends without listening", {"--tx-only"}, 0, "sending only (--tx-only)"},
        {"without it, a datagram whose echo never comes is given up, not repeated", {}, 5,
         "datagram 86 11 01 FE may already be on the bus: no echo of its byte 1 came back, so it is not sent again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVirtualBus bus;
        const BusResult result = WithInput(bus, "$STALK,86,11,01,FE\r\n", c.args, {"VBUS_DEAF=1"});
        ExpectOnBus(result, "*86 11 01 FE", c.exitCode);
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
}

constexpr const char* kStatusSentence = "$STALK,84,06,2D,5A,02,00,FE,00,08\r\n";
constexpr const char* kStatus = "*84 06 2D 5A 02 00 FE 00 08";

// Enough datagrams to keep the bus busy for about a second, so that a
// signal sent once the first has begun lands while they go out, however
// slowly a loaded machine passes it on; within the queue's 32. The age
// limit is lifted where they are run: these tests are about signals.
constexpr int kQueued = 30;
const std::vector<std::string> kNoAgeLimit = {"--max-age", "60"};

// Starts the gateway with kQueued datagrams to send, and waits for the
// first byte of the first.
void StartManyDatagrams(CVirtualBus& bus, RunningGateway& gateway) {
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus"));
    std::string sentences;
    for (int i = 0; i < kQueued; ++i) sentences += kStatusSentence;
    gateway.Send(sentences);
    for (int i = 0; i < 2000 && bus.LogSoFar().find("write ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(1ms);
    }
}

// Datagrams whole and fewer than all: the signal came while they were going out.
void ExpectSomeWholeDatagrams(const BusTrace& trace) {
    EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
    const auto datagrams = trace.Datagrams();
    ASSERT_FALSE(datagrams.empty());
    ASSERT_LT(datagrams.size(), static_cast<std::size_t>(kQueued)) << "the signal came while they were going out";
    for (const auto& datagram : datagrams) EXPECT_EQ(FormatChars(datagram), kStatus);
}

TEST_F(GatewayTest, AStopFinishesTheDatagramGoingOutAndGivesUpTheRest) {
    for (const int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sig);
        CVirtualBus bus;
        RunningGateway gateway(bus, kNoAgeLimit);
        ASSERT_NO_FATAL_FAILURE(StartManyDatagrams(bus, gateway));
        // Once the first datagram has begun, SIGUSR1 asks for the counters
        // and the stop signal ends the run.
        bus.Signal(SIGUSR1);
        ASSERT_TRUE(gateway.err.WaitFor("received 0, sent"));
        bus.Signal(sig);
        const BusResult result = gateway.Wait();
        EXPECT_EQ(result.exitCode, 128 + sig) << Describe(result);
        const BusTrace trace = Trace(result);
        ExpectSomeWholeDatagrams(trace);
        EXPECT_THAT(result.err, HasSubstr("datagrams waiting for the bus not sent"));
        EXPECT_THAT(result.err, HasSubstr("stopped by signal " + std::to_string(sig)));
        EXPECT_EQ(trace.Count("close"), 1u);
        EXPECT_TRUE(std::filesystem::is_empty(bus.LockDir())) << "a lock file was left behind";
    }
}

// Ctrl-Z while datagrams are going out stops the gateway with only whole
// ones on the wire; after SIGCONT the rest go out. The stop outlasts any
// echo's deadline: the echo is taken when the gateway goes on, not given up.
TEST_F(GatewayTest, CtrlZWaitsForTheDatagramGoingOutAndSigcontGoesOn) {
    CVirtualBus bus;
    RunningGateway gateway(bus, kNoAgeLimit);
    ASSERT_NO_FATAL_FAILURE(StartManyDatagrams(bus, gateway));
    bus.Signal(SIGTSTP);
    ASSERT_TRUE(WaitUntil([&] { return StandsStopped(bus.Pid()); })) << "Ctrl-Z did not stop it";
    ExpectSomeWholeDatagrams(ReadBusLog(bus.LogSoFar()));
    // Far past an echo's deadline (50 ms after its byte's line time).
    std::this_thread::sleep_for(200ms);
    ExpectSomeWholeDatagrams(ReadBusLog(bus.LogSoFar()));
    bus.Signal(SIGCONT);

    const BusResult result = gateway.Wait();
    std::string all = kStatus;
    for (int i = 1; i < kQueued; ++i) all += std::string(" | ") + kStatus;
    ExpectOnBus(result, all);
    EXPECT_THAT(result.err, HasSubstr("received 0, sent " + std::to_string(kQueued) +
                                      ", given up 0, expired 0, unconfirmed 0, dropped 0, collisions 0"));
}

TEST_F(GatewayTest, ListenServesTwoClientsBesideStandardInput) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--listen", "0", "--echo-own"});
    const int port = gateway.ListenPort();
    ASSERT_NE(port, 0) << gateway.err.Text();

    Client plotter(port);
    Client phone(port);
    ASSERT_TRUE(plotter.Connected() && phone.Connected());
    ASSERT_TRUE(gateway.err.WaitForCount(" connected", 2)) << gateway.err.Text();

    // Heard on the bus: to both clients and to standard output.
    bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
    for (Client* client : {&plotter, &phone}) {
        EXPECT_TRUE(client->In().WaitFor("$STALK,00,02,00,64,00*6D\r\n")) << client->In().Text();
    }
    // Sent by a client: on the bus, and (--echo-own) to everyone.
    phone.Send("$STALK,86,11,02,FD\r\n");
    EXPECT_TRUE(plotter.In().WaitFor("$STALK,86,11,02,FD*")) << plotter.In().Text();
    // A bad sentence from a client is refused by the client's name, and a
    // client that goes away mid-sentence sends nothing.
    plotter.Send("$STALK,86,11,07*00\r\n$STALK,86,11,07,F");
    plotter.Close();
    EXPECT_TRUE(gateway.err.WaitFor("disconnected")) << gateway.err.Text();
    // The end of standard input does not end a gateway that serves clients.
    gateway.EndInput();
    phone.Send("$STALK,86,11,08,F7\r\n");
    EXPECT_TRUE(phone.In().WaitFor("$STALK,86,11,08,F7*")) << phone.In().Text();

    bus.Signal(SIGINT);
    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "*86 11 02 FD | *86 11 08 F7", 128 + SIGINT);
    EXPECT_EQ(result.out, "$STALK,00,02,00,64,00*6D\r\n$IIDPT,3.05,*58\r\n$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n"
                          "$STALK,86,11,02,FD*4F\r\n$STALK,86,11,08,F7*36\r\n");
    EXPECT_THAT(result.err, HasSubstr(": refused \"$STALK,86,11,07*00\": bad checksum"));
    EXPECT_THAT(result.err, HasSubstr(": refused \"$STALK,86,11,07,F\": the input ended inside it"));
}

// The command line of vantrell-gateway@.service as systemd runs it for the
// instance device (a path below /dev, unescaped as %I is): its ExecStart
// with the specifier and the variables filled in, the unit's Environment=
// defaults first, then settings as /etc/default/vantrell-gateway would
// give them. The program is the one built here, in place of the installed
// path the unit names. Only what the unit uses is expanded: %I, ${NAME}
// (one word) and $NAME (split at blanks, no word when empty).
std::vector<std::string> ServiceCommand(const std::string& device, std::vector<std::pair<std::string, std::string>> settings) {
    std::ifstream unit(VANTRELL_GATEWAY_UNIT);
    EXPECT_TRUE(unit.is_open()) << VANTRELL_GATEWAY_UNIT;
    std::map<std::string, std::string> variables;
    std::string execStart;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("Environment=", 0) == 0) {
            const std::string assignment = line.substr(std::strlen("Environment="));
            const std::size_t equals = assignment.find('=');
            variables[assignment.substr(0, equals)] = assignment.substr(equals + 1);
        } else if (line.rfind("ExecStart=", 0) == 0) {
            execStart = line.substr(std::strlen("ExecStart="));
        }
    }
    for (auto& [name, value] : settings) variables[name] = value;
    std::vector<std::string> argv;
    std::istringstream words(execStart);
    for (std::string word; words >> word;) {
        if (argv.empty()) {
            EXPECT_THAT(word, ::testing::EndsWith("/vantrell-gateway"));
            argv.push_back(VANTRELL_GATEWAY);
        } else if (word.size() > 3 && word.compare(0, 2, "${") == 0 && word.back() == '}') {
            argv.push_back(variables[word.substr(2, word.size() - 3)]);
        } else if (word.size() > 1 && word[0] == '$') {
            std::istringstream split(variables[word.substr(1)]);
            for (std::string part; split >> part;) argv.push_back(part);
        } else {
            for (std::size_t at = word.find("%I"); at != std::string::npos; at = word.find("%I", at)) {
                word.replace(at, 2, device);
                at += device.size();
            }
            argv.push_back(word);
        }
    }
    return argv;
}

TEST_F(GatewayTest, TheServicesCommandLineServesTcpClientsOnTheAdaptersStableName) {
    const std::string byId = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    EXPECT_EQ(ServiceCommand("ttyUSB0", {}),
              (std::vector<std::string>{VANTRELL_GATEWAY, "--port", "/dev/ttyUSB0", "--listen", "10110", "--verbose"}));

    BusLayout layout;
    layout.links = {byId};
    CVirtualBus bus(layout);
    // Port 0 in place of 10110, which something on a test machine may hold.
    RunningGateway gateway(
        bus, RunningGateway::WholeCommand(
                 Command(ServiceCommand(byId, {{"LISTEN", "0"}, {"OPTIONS", "--echo-own"}}))));
    // systemd gives the service /dev/null as its standard input.
    gateway.EndInput();
    const int port = gateway.ListenPort();
    ASSERT_NE(port, 0) << gateway.err.Text();
    EXPECT_THAT(gateway.err.Text(), HasSubstr("/dev/" + byId + " (/dev/ttyS0): open"));
    Client plotter(port);
    ASSERT_TRUE(plotter.Connected());
    ASSERT_TRUE(gateway.err.WaitFor(" connected")) << gateway.err.Text();

    bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
    EXPECT_TRUE(plotter.In().WaitFor("$STALK,00,02,00,64,00*6D\r\n")) << plotter.In().Text() << gateway.err.Text();
    plotter.Send("$STALK,86,11,01,FE\r\n");
    EXPECT_TRUE(plotter.In().WaitFor("$STALK,86,11,01,FE*")) << plotter.In().Text() << gateway.err.Text();

    // systemctl stop sends SIGTERM.
    bus.Signal(SIGTERM);
    ExpectOnBus(gateway.Wait(), "*86 11 01 FE", 128 + SIGTERM);
}

// An adapter pulled out and put back. What was going out and what waited is
// given up, never sent late or from its middle; standard input, the TCP
// clients and the counters stay; the port is opened again, with every check
// of a first open, when its name comes back, and serves both ways.
TEST_F(GatewayTest, AnAdapterPulledMidDatagramGivesUpWhatWasGoingOutAndWaitingThenServesAgain) {
    CVirtualBus bus;
    // Gone once the command byte is out: the datagram is cut on the wire.
    RunningGateway gateway(bus, {}, {"VBUS_FAIL_AFTER=1"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    gateway.Send("$STALK,86,11,01,FE\r\n$STALK,86,11,02,FD\r\n$STALK,86,11,03,FC\r\n");
    ASSERT_TRUE(gateway.err.WaitFor("to come back")) << gateway.err.Text();
    // While it is out, a sentence is refused rather than kept for later.
    gateway.Send("$STALK,86,11,04,FB\r\n");
    ASSERT_TRUE(gateway.err.WaitFor("refused \"$STALK,86,11,04,FB\"")) << gateway.err.Text();
    bus.Plug();
    ASSERT_TRUE(gateway.err.WaitFor("open again")) << gateway.err.Text();
    bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
    EXPECT_TRUE(gateway.out.WaitFor("$STALK,00,02,00,64,00*6D\r\n")) << gateway.out.Text();
    gateway.Send("$STALK,86,11,08,F7\r\n");

    const BusResult result = gateway.Wait();
    const BusTrace trace = ExpectOnBus(result, "*86 | *86 11 08 F7", 5);
    EXPECT_EQ(trace.Count("open"), 2u);
    // While the port was away the loop waited rather than spun (at real-time
    // priority, where it has it, the kernel would have said otherwise).
    EXPECT_THAT(result.err, Not(HasSubstr("without waiting"))) << result.err;
    // Said once, however often the gateway looked for the port meanwhile.
    EXPECT_EQ(result.err.find(" went away ("), result.err.rfind(" went away (")) << result.err;
    for (const char* said : {"/dev/ttyS0 went away (Input/output error", "; waiting for /dev/ttyS0 to come back",
                             "datagram 86 11 01 FE not sent: the port failed: Input/output error",
                             "datagram 86 11 02 FD not sent: the port failed: Input/output error",
                             "datagram 86 11 03 FC not sent: the port failed: Input/output error",
                             ": refused \"$STALK,86,11,04,FB\": the port failed: the device went away",
                             "/dev/ttyS0: open again after ", "port went away 1"}) {
        EXPECT_THAT(result.err, HasSubstr(said));
    }
}

TEST_F(GatewayTest, AnAdapterPulledWhileIdleKeepsItsTcpClientsAndServesThemAgain) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--listen", "0", "--echo-own"});
    const int port = gateway.ListenPort();
    ASSERT_NE(port, 0) << gateway.err.Text();
    Client plotter(port);
    ASSERT_TRUE(plotter.Connected());
    ASSERT_TRUE(gateway.err.WaitFor(" connected")) << gateway.err.Text();

    bus.Unplug();
    ASSERT_TRUE(gateway.err.WaitFor("to come back")) << gateway.err.Text();
    bus.Plug();
    ASSERT_TRUE(gateway.err.WaitFor("open again")) << gateway.err.Text();
    // The same client, both ways, on the port opened again.
    bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
    EXPECT_TRUE(plotter.In().WaitFor("$STALK,00,02,00,64,00*6D\r\n")) << plotter.In().Text();
    plotter.Send("$STALK,86,11,01,FE\r\n");
    EXPECT_TRUE(plotter.In().WaitFor("$STALK,86,11,01,FE*")) << plotter.In().Text();
    ::kill(bus.Pid(), SIGUSR1);
    EXPECT_TRUE(gateway.err.WaitFor("port went away 1")) << gateway.err.Text();

    bus.Signal(SIGTERM);
    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "*86 11 01 FE", 128 + SIGTERM);
    EXPECT_THAT(result.err, Not(HasSubstr("disconnected")));
    EXPECT_THAT(result.err, Not(HasSubstr("not sent")));
}

// Pulled while datagrams wait for a talker to finish: none of them goes out
// when the line falls quiet, nor once the adapter is back.
TEST_F(GatewayTest, AnAdapterPulledWhileDatagramsWaitForTheLineSendsNoneOfThemLate) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    // About a second of a talker's depth datagrams, back to back; the
    // adapter comes out as the talker falls silent.
    std::vector<std::uint8_t> talk;
    for (int i = 0; i < 80; ++i) talk.insert(talk.end(), {0x00, 0x02, 0x00, 0x64, 0x00});
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < talk.size(); ++i) chars.push_back({talk[i], i % 5 == 0});
    bus.Inject(chars);
    ASSERT_TRUE(gateway.out.WaitFor("$STALK,00,02,00,64,00*6D\r\n")) << gateway.out.Text();
    gateway.Send("$STALK,86,11,01,FE\r\n$STALK,86,11,02,FD\r\n");
    bus.Unplug();
    ASSERT_TRUE(gateway.err.WaitFor("to come back", 20s)) << gateway.err.Text();
    bus.Plug();
    ASSERT_TRUE(gateway.err.WaitFor("open again")) << gateway.err.Text();

    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "", 5);
    // Each one the failure gave up is said.
    EXPECT_THAT(result.err, HasSubstr("datagram 86 11 01 FE not sent: the port failed"));
    EXPECT_THAT(result.err, HasSubstr("datagram 86 11 02 FD not sent: the port failed"));
}

// The name given goes away with the adapter (udev removes its by-id link)
// and comes back: the gateway lets the port go, and opens that name again.
TEST_F(GatewayTest, AByIdNameThatGoesAwayAndComesBackIsOpenedAgain) {
    const std::string byId = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    BusLayout layout;
    layout.links = {byId};
    CVirtualBus bus(layout);
    RunningGateway gateway(
        bus, RunningGateway::WholeCommand(Command({VANTRELL_GATEWAY, "--port", "/dev/" + byId, "--verbose"})));
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    ASSERT_TRUE(bus.SetLink(byId, false));
    ASSERT_TRUE(gateway.err.WaitFor("to come back")) << gateway.err.Text();
    EXPECT_THAT(gateway.err.Text(), HasSubstr("(/dev/ttyS0) went away (its device node is gone)"));
    ASSERT_TRUE(bus.SetLink(byId, true));
    ASSERT_TRUE(gateway.err.WaitFor("open again")) << gateway.err.Text();
    gateway.Send("$STALK,86,11,01,FE\r\n");
    const BusTrace trace = ExpectOnBus(gateway.Wait(), "*86 11 01 FE");
    EXPECT_EQ(trace.Count("open"), 2u);
}

// For scripts that want today's end: the loss ends the run.
TEST_F(GatewayTest, ExitOnLossEndsWithFiveWhenTheAdapterIsPulled) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--exit-on-loss"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    bus.Unplug();
    const BusResult result = gateway.Wait();
    EXPECT_EQ(result.exitCode, 5) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("/dev/ttyS0 failed: "));
    EXPECT_THAT(result.err, Not(HasSubstr("to come back")));
}

TEST_F(GatewayTest, APortThatIsNoSeaTalkGatewayIsRefusedWithTheReason) {
    CVirtualBus bus;
    const BusResult busy = bus.Run(Command({VANTRELL_GATEWAY, "--port", "/dev/null"}));
    EXPECT_EQ(busy.exitCode, 4) << Describe(busy);
    EXPECT_THAT(busy.err, HasSubstr("/dev/null is not a serial device"));
    const BusResult listen = WithInput(bus, "", {"--listen", "192.0.2.1:10110"});
    EXPECT_EQ(listen.exitCode, 7) << Describe(listen);
    EXPECT_THAT(listen.err, HasSubstr("cannot listen on 192.0.2.1:10110"));
    // An adapter that fails as it is opened is no "not a serial device".
    const BusResult failing = bus.Run(Command({VANTRELL_GATEWAY, "--port", "/dev/ttyS0"}, {"VBUS_FAIL_AFTER=0"}));
    EXPECT_EQ(failing.exitCode, 4) << Describe(failing);
    EXPECT_THAT(failing.err, HasSubstr("Input/output error (reading the line settings)"));
    EXPECT_THAT(failing.err, Not(HasSubstr("not a serial device")));
}

// A plotter (OpenCPN's autopilot output) over TCP: its route reaches the
// bus as 85 and 82, once a second for each kind however many sentences
// carry it, with --accept nmea; the bus's depth comes back as DPT and DBT.
TEST_F(GatewayTest, APlottersRouteOverTcpReachesTheBusAs85And82) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--listen", "0", "--accept", "nmea"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    std::smatch match;
    const std::string said = gateway.err.Text();
    ASSERT_TRUE(std::regex_search(said, match, std::regex("clients on 127\\.0\\.0\\.1:([0-9]+)"))) << said;
    Client plotter(std::stoi(match[1]));
    ASSERT_TRUE(plotter.Connected());
    ASSERT_TRUE(gateway.err.WaitFor(" connected")) << gateway.err.Text();
    bus.Inject(Chars({0x00, 0x02, 0x00, 0x64, 0x00}));
    EXPECT_TRUE(plotter.In().WaitFor("$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n")) << plotter.In().Text();
    plotter.Send("$ECRMB,A,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A\r\n"
                 "$ECAPB,A,A,2.61,L,N,V,V,229.5,T,WP10,230.0,T,231.0,T,A\r\n"
                 "$ECXTE,A,A,2.61,L,N,A\r\n");
    // The APB and XTE of the same second replace each other, and the
    // newest goes a second after the RMB's.
    ASSERT_TRUE(WaitUntil([&] { return ReadBusLog(bus.LogSoFar()).Datagrams().size() >= 4; })) << gateway.err.Text();
    bus.Signal(SIGINT);
    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "*85 56 10 4A 16 20 1F 00 E0 | *82 05 27 D8 18 E7 00 FF | *85 56 10 4A 16 20 1F 00 E0 | "
                        "*82 05 27 D8 18 E7 00 FF",
                128 + SIGINT);
    EXPECT_THAT(result.err, HasSubstr("sentences translated 3 into 4 datagrams, withheld 0 (another talker sends "
                                      "them), replaced 2"));
}

// Without a port the real program turns $STALK into standard sentences and
// standard sentences into $STALK, on standard input and output.
TEST_F(GatewayTest, WithoutAPortSentencesTurnIntoEachOther) {
    CVirtualBus bus;
    const BusResult result = bus.Run([] {
        BusRun run = Command({"/bin/sh", "-c",
                              std::string("printf '$STALK,27,01,3D,01\\r\\n$SDDPT,3.05,\\r\\n' | '") + VANTRELL_GATEWAY +
                                  "' --no-port --accept stalk,nmea --verbose"});
        return run;
    }());
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.out,
              "$STALK,27,01,3D,01*33\r\n$IIMTW,21.7,C*17\r\n$STALK,00,02,00,64,00*6D\r\n$IIDPT,3.05,*58\r\n"
              "$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n");
    EXPECT_THAT(result.err, HasSubstr("no port (--no-port)"));
    EXPECT_EQ(Trace(result).Count("open"), 0u) << "no port is opened";
}

// True once something listens on port (a blocking connect succeeds).
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

// gpsd from Debian, an instance of the test's own on a port of its own,
// reading the gateway's --listen port as a plotter would; ended with the test.
class Gpsd {
public:
    Gpsd(int port, int source, const std::string& log) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const std::string portText = std::to_string(port);
            const std::string url = "tcp://127.0.0.1:" + std::to_string(source);
            ::execl(GPSD_PROGRAM, GPSD_PROGRAM, "-N", "-n", "-S", portText.c_str(), url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Gpsd() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Gpsd(const Gpsd&) = delete;
    Gpsd& operator=(const Gpsd&) = delete;

private:
    pid_t m_pid = -1;
};

// A SeaTalk GPS's second: time and date, position, speed and course.
std::vector<std::vector<std::uint8_t>> GpsSecond(unsigned second) {
    const unsigned rst = 3u << 6 | second;  // 14:03:ss
    return {{0x54, static_cast<std::uint8_t>((rst & 0x0F) << 4 | 0x01), static_cast<std::uint8_t>(rst >> 4), 0x0E},
            {0x56, 0x31, 0x11, 0x18},          // 2024-03-17
            {0x50, 0x02, 0x34, 0x7D, 0x14},    // 52 deg 52.45' N
            {0x51, 0x02, 0x04, 0x3A, 0x94},    // 4 deg 51.78' E
            {0x52, 0x01, 0x3F, 0x00},          // 6.3 kn
            {0x53, 0xD0, 0x10}};               // 123.5 magnetic
}

// gpsd, reading the gateway's --listen port, reports the position and time
// that 50 to 56 on the bus carried.
TEST_F(GatewayTest, GpsdReportsThePositionAndTimeTheBusCarried) {
    if (std::string(GPSD_PROGRAM).empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "no gpsd found when configuring: run scripts/setup.sh";
        GTEST_SKIP() << "no gpsd found when configuring: run scripts/setup.sh";
    }
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--listen", "0"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    std::smatch match;
    const std::string said = gateway.err.Text();
    ASSERT_TRUE(std::regex_search(said, match, std::regex("clients on 127\\.0\\.0\\.1:([0-9]+)"))) << said;
    const int gpsdPort = FreeLoopbackPort();
    ASSERT_NE(gpsdPort, 0);
    const std::string gpsdLog = bus.ScratchDir() + "/gpsd.log";
    Gpsd gpsd(gpsdPort, std::stoi(match[1]), gpsdLog);

    ASSERT_TRUE(WaitUntil([&] { return Accepts(gpsdPort); })) << "gpsd never listened";
    auto watcher = std::make_unique<Client>(gpsdPort);
    ASSERT_TRUE(watcher->Connected());
    watcher->Send("?WATCH={\"enable\":true,\"json\":true}\n");
    // A GPS sends every second; until gpsd reports a fix with its time, so
    // does this one.
    const std::regex tpvPattern("\\{\"class\":\"TPV\"[^}]*\"time\":\"([^\"]+)\"[^}]*\"lat\":([-0-9.]+),\"lon\":([-0-9.]+)");
    unsigned second = 0;
    const bool fixed = WaitUntil(
        [&] {
            for (const auto& datagram : GpsSecond(second % 60)) bus.Inject(Chars(datagram));
            ++second;
            watcher->In().WaitFor("\n\n", 200ms);  // reads what came meanwhile
            return std::regex_search(watcher->In().Text(), tpvPattern);
        },
        60s);
    const std::string reported = watcher->In().Text();
    bus.Signal(SIGINT);
    const BusResult result = gateway.Wait();
    std::ifstream logFile(gpsdLog);
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(fixed) << "gpsd said:\n" << reported << "\ngpsd's log:\n" << log << Describe(result);

    std::smatch tpv;
    ASSERT_TRUE(std::regex_search(reported, tpv, tpvPattern)) << reported << "\ngpsd's log:\n" << log;
    EXPECT_NEAR(std::stod(tpv[2]), 52 + 52.45 / 60, 0.005 / 60);
    EXPECT_NEAR(std::stod(tpv[3]), 4 + 51.78 / 60, 0.005 / 60);
    // The time of the second the fix came in, as 54 and 56 said it.
    const std::string time = tpv[1];
    EXPECT_EQ(time.rfind("2024-03-17T14:03:", 0), 0u) << time;
    EXPECT_LE(std::stoi(time.substr(17, 2)), static_cast<int>(second)) << time;
}

// ---------------------------------------------------------------- trust

// A keystroke numbered n, so that each one out can be told from the rest.
std::vector<SeaTalkChar> Keystroke(std::uint8_t n) { return Chars({0x86, 0x11, n, static_cast<std::uint8_t>(~n)}); }

std::string KeystrokeSentence(std::uint8_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "$STALK,86,11,%02X,%02X*", n, static_cast<std::uint8_t>(~n));
    return text;
}

// The sentences of out, each cut after its '*' (no checksum, no line end).
std::string WithoutChecksums(const std::string& out) {
    std::string sentences;
    std::size_t from = 0;
    for (std::size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = out.substr(from, end - from);
        sentences += line.substr(0, line.find('*') + 1);
    }
    return sentences;
}

// Every character the gateway's receiver flags, counts as an error or
// loses costs the datagram it falls in, at any position: a framing error
// whose parity bit a collision pulled low, as it pulls every bit it meets
// (no parity flag under the space parity the gateway listens with), a
// break, and a character lost to an overrun. Each flawed depth datagram is
// followed by a clean numbered keystroke, which must come out, and nothing
// else may.
//
// A framing error whose parity bit reads 1 is counted by the driver as a
// parity error only, and reads as a clean command byte: the datagram it
// falls in is still dropped, but what follows it is taken for a new one.
// That is what Linux cannot tell apart (the man page says so); the second
// part checks only that the datagram it fell in never comes out.
TEST_F(GatewayTest, AFlawedCharacterAnywhereCostsItsDatagramAndNothingCorruptComesOut) {
    const std::vector<std::uint8_t> depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    enum class Flaw { Framing, Break, Overrun, FramingWithFlag };
    auto flawed = [&depth](Flaw flaw, std::size_t at) {
        std::vector<VbusRecord> records;
        for (std::size_t i = 0; i < depth.size(); ++i) {
            const auto ninth = static_cast<std::uint8_t>(i == 0);
            if (i != at) {
                records.push_back({kVbusChar, depth[i], ninth, 0, 0});
                continue;
            }
            switch (flaw) {
                case Flaw::Framing: records.push_back({kVbusFramingError, depth[i], 0, 0, 0}); break;
                case Flaw::Break: records.push_back({kVbusBreak, 0, 0, 0, 22}); break;
                case Flaw::Overrun: records.push_back({kVbusOverrun, depth[i], ninth, 0, 0}); break;
                case Flaw::FramingWithFlag: records.push_back({kVbusFramingError, depth[i], 1, 0, 0}); break;
            }
        }
        return records;
    };

    CVirtualBus bus;
    // An overrun costs the characters that may follow the loss too (a
    // UART's FIFO of them): speeds in between take that, and may be lost.
    const std::string filler = "$STALK,20,01,32,00*";
    auto fill = [&bus] {
        for (int i = 0; i < 5; ++i) bus.Inject(Chars({0x20, 0x01, 0x32, 0x00}));
    };
    RunningGateway gateway(bus, {"--output", "stalk"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    std::string expected;
    std::uint8_t n = 0;
    for (const Flaw flaw : {Flaw::Framing, Flaw::Break, Flaw::Overrun}) {
        for (std::size_t at = 0; at < depth.size(); ++at) {
            bus.InjectRecords(flawed(flaw, at));
            fill();
            bus.Inject(Keystroke(n));
            expected += KeystrokeSentence(n++);
        }
    }
    ASSERT_TRUE(gateway.out.WaitFor(KeystrokeSentence(static_cast<std::uint8_t>(n - 1))))
        << gateway.out.Text() << ReadBusLog(bus.LogSoFar()).HeardText();
    std::string keystrokes = WithoutChecksums(gateway.out.Text());
    for (std::size_t at; (at = keystrokes.find(filler)) != std::string::npos;) keystrokes.erase(at, filler.size());
    EXPECT_EQ(keystrokes, expected) << "only the keystrokes, and the speeds between";

    for (std::size_t at = 1; at < depth.size(); ++at) {
        bus.InjectRecords(flawed(Flaw::FramingWithFlag, at));
        fill();
        bus.Inject(Keystroke(n++));
    }
    ASSERT_TRUE(gateway.out.WaitFor(KeystrokeSentence(static_cast<std::uint8_t>(n - 1)))) << gateway.out.Text();
    const BusResult result = gateway.Wait();
    EXPECT_THAT(result.out, Not(HasSubstr("$STALK,00,02,00,64,00"))) << Trace(result).HeardText();
    EXPECT_THAT(result.err, Not(HasSubstr("characters around an overrun 0,")));
}

// SignalK's Execute connection shows whatever its program writes on
// standard error as the connection's error: a gateway that works is silent
// there, and says what went wrong when something does.
TEST_F(GatewayTest, AWorkingGatewaySaysNothingOnStandardErrorUnlessVerbose) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        CVirtualBus bus;
        RunningGateway gateway(bus, {"--accept", "stalk"}, {}, !verbose);
        gateway.Send("$STALK,86,11,01,FE\r\n$PSMDST,86,11,01,FE\r\n");
        const BusResult result = gateway.Wait();
        ExpectOnBus(result, "*86 11 01 FE");
        if (verbose) {
            EXPECT_THAT(result.err, HasSubstr("open, listening to the bus"));
            EXPECT_THAT(result.err, HasSubstr("passing over \"$PSMDST"));
            EXPECT_THAT(result.err, HasSubstr("real-time priority"));
            EXPECT_THAT(result.err, HasSubstr("received 0, sent 1,"));
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

// A USB adapter hands what it hears over in 16 ms packets, and a reader
// stopped for tens of milliseconds reads long after: against datagrams
// back to back, none is cut short for it. One really cut short (150 ms of
// idle line, then the bytes that would complete it) still is.
TEST_F(GatewayTest, LateDeliveryAndALateReaderCutNoCleanDatagramShort) {
    BusLayout usb;
    usb.deviceName = "ttyUSB0";
    usb.sysType = "";
    usb.latencyTimer = "16";
    CVirtualBus bus(usb);
    RunningGateway gateway(bus, {"--output", "stalk"}, {"VBUS_RX_BATCH_US=16000"}, false, "/dev/ttyUSB0");
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    constexpr int kDatagrams = 120;
    std::string expected;
    for (int i = 0; i < kDatagrams; ++i) {
        bus.Inject(Keystroke(static_cast<std::uint8_t>(i)));
        expected += KeystrokeSentence(static_cast<std::uint8_t>(i));
        if (i % 40 == 20) {
            // Stopped while the wire goes on: what it hears piles up.
            bus.Signal(SIGSTOP);
            std::this_thread::sleep_for(30ms);
            bus.Signal(SIGCONT);
        }
    }
    bus.InjectRecords({{kVbusChar, 0x00, 1, 0, 0}, {kVbusChar, 0x02, 0, 0, 0}, {kVbusChar, 0x00, 0, 0, 0},
                       {kVbusIdle, 0, 0, 0, 720}, {kVbusChar, 0x64, 0, 0, 0}, {kVbusChar, 0x00, 0, 0, 0}});
    bus.Inject(Keystroke(0xAA));
    expected += KeystrokeSentence(0xAA);
    ASSERT_TRUE(gateway.out.WaitFor(KeystrokeSentence(0xAA), 30s)) << gateway.out.Text();
    const BusResult result = gateway.Wait();
    EXPECT_EQ(WithoutChecksums(result.out), expected);
    EXPECT_THAT(result.err, HasSubstr("received " + std::to_string(kDatagrams + 1) + ", sent 0, given up 0, expired 0, "
                                      "unconfirmed 0, dropped 1,"));
    EXPECT_THAT(result.err, HasSubstr("stray characters 2,"));
}

// A datagram that cannot go out while another talker holds the bus is
// given up once it is as old as --max-age allows, never sent late.
TEST_F(GatewayTest, ADatagramTheBusyBusKeepsWaitingIsGivenUpNotSentLate) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--max-age", "0.3"});
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    std::vector<SeaTalkChar> chatter;
    for (int i = 0; i < 1300; ++i) chatter.push_back({0x20, i % 4 == 0});  // three seconds, back to back
    bus.Inject(chatter);
    ASSERT_TRUE(gateway.out.WaitFor("$STALK,20,20,20*")) << "the chatter is on the wire";
    gateway.Send("$STALK,86,11,01,FE\r\n");
    ASSERT_TRUE(gateway.err.WaitFor("not sent: it waited 0.3 s for the bus, as long as --max-age allows (0.3 s)"))
        << gateway.err.Text() << gateway.out.Text();
    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "", 5);
    EXPECT_THAT(result.err, HasSubstr("given up 0, expired 1, unconfirmed 0"));
}

// An adapter pulled while datagrams wait: the one going out and every one
// waiting is said, by its bytes, and counted; the gateway ends with 5.
TEST_F(GatewayTest, APortThatFailsSaysEveryDatagramItWasStillToSend) {
    CVirtualBus bus;
    // --exit-on-loss: the run ends with the port, rather than waiting for it.
    std::vector<std::string> args = kNoAgeLimit;
    args.push_back("--exit-on-loss");
    RunningGateway gateway(bus, args, {"VBUS_FAIL_AFTER=12"});  // the first status, and some of the second
    ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
    std::string sentences;
    for (int i = 0; i < 5; ++i) sentences += kStatusSentence;
    gateway.Send(sentences);
    const BusResult result = gateway.Wait();
    EXPECT_EQ(result.exitCode, 5) << Describe(result);
    std::size_t said = 0;
    for (std::size_t at = 0; (at = result.err.find("datagram 84 06 2D 5A 02 00 FE 00 08 not sent: the port failed", at)) !=
                             std::string::npos;
         ++at) {
        ++said;
    }
    EXPECT_EQ(said, 4u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("sent 1, given up 4,"));
    EXPECT_THAT(result.err, HasSubstr("/dev/ttyS0 failed: "));
}

// Ctrl-C and the end of standard input together, as a shell's Ctrl-C on
// "printf ... | vantrell-gateway" brings them: the gateway stands stopped
// while both come, and exits as stopped, never 0. (A signal left pending by
// a ppoll that returns with the input readable is the run's own test,
// GatewayRunTest.cpp, where the moment can be chosen.)
TEST_F(GatewayTest, AStopSignalThatComesWithTheEndOfInputIsNotLost) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        CVirtualBus bus;
        RunningGateway gateway(bus, {});
        ASSERT_TRUE(gateway.err.WaitFor("listening to the bus")) << gateway.err.Text();
        bus.Signal(SIGSTOP);
        ASSERT_TRUE(WaitUntil([&] { return StandsStopped(bus.Pid()); }));
        gateway.EndInput();
        bus.Signal(SIGINT);
        bus.Signal(SIGCONT);
        const BusResult result = gateway.Wait();
        EXPECT_EQ(result.exitCode, 128 + SIGINT) << Describe(result);
    }
}

// Sixteen clients that connect and stall cannot lock a plotter out, and a
// half line a client leaves is not joined to what it sends next.
TEST_F(GatewayTest, ClientsThatStallLockNobodyOutAndAHalfLineIsDropped) {
    CVirtualBus bus;
    RunningGateway gateway(bus, {"--listen", "0"});
    const int port = gateway.ListenPort();
    ASSERT_NE(port, 0) << gateway.err.Text();

    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(stalled.back()->Connected());
    }
    ASSERT_TRUE(gateway.err.WaitForCount(" connected", 16)) << gateway.err.Text();
    Client plotter(port);
    ASSERT_TRUE(plotter.Connected());
    ASSERT_TRUE(gateway.err.WaitFor("disconnected to make room for client 127.0.0.1:")) << gateway.err.Text();
    EXPECT_TRUE(stalled.front()->In().WaitForEnd()) << "the one idle longest made room";
    EXPECT_TRUE(plotter.Connected());

    // Half a sentence, and its end after the gateway has given up on it.
    plotter.Send("$STALK,86,11,01");
    ASSERT_TRUE(gateway.err.WaitFor("its line end did not come within 5 s", 15s)) << gateway.err.Text();
    plotter.Send(",FE\r\n$STALK,86,11,02,FD\r\n");
    ASSERT_TRUE(WaitUntil([&] { return bus.LogSoFar().find("byte=0xfd") != std::string::npos; }));
    bus.Signal(SIGTERM);
    const BusResult result = gateway.Wait();
    ExpectOnBus(result, "*86 11 02 FD", 128 + SIGTERM);
    EXPECT_THAT(result.err, HasSubstr("refused \"$STALK,86,11,01\": its line end did not come within 5 s"));
}

}  // namespace
}  // namespace vantrell::e2e
