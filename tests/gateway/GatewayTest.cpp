// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Random.h"
#include "SeaTalkPort.h"
#include "SimulatedSerial.h"

namespace vantrell {
namespace {

using Line = LineSplitter::Line;

// Below ignores its bound and always returns 0, so every random wait the bus draws is zero and the
// times in these tests do not vary from run to run.
class FixedRandom final : public RandomSource {
public:
    std::uint32_t Below(std::uint32_t) override { return 0; }
};

// What the gateway said, output by output.
class RecordingSinks final : public GatewaySinks {
public:
    void Output(const std::string& text) override { out.push_back(text); }
    void Clients(const std::string& sentence) override { clients.push_back(sentence); }
    void Diagnostic(const std::string& line) override { err.push_back(line); }
    void Info(const std::string& line) override { info.push_back(line); }
    // Each sink appends to its own vector, in the order the gateway called it, so a test can
    // compare whole sequences of output.
    std::vector<std::string> out, clients, err, info;
};

// A line that arrived with its line end, the ordinary case; the other kinds (TooLong,
// Unterminated, Stale) are built directly where a case needs them.
Line Complete(const std::string& text) { return Line{Line::Kind::Complete, text}; }

// Only the first byte gets its command bit set, so the characters form exactly one datagram when
// injected onto the simulated line.
std::vector<SeaTalkChar> AsChars(const std::vector<std::uint8_t>& bytes) {
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

class GatewayTest : public testing::Test {
protected:
    // A new gateway on a new simulated line, for the next case of a table.
    void Fresh() {
        // Torn down in the reverse of the order Open builds them: the gateway is handed bus.get()
        // and the bus is handed the port's device, so each goes before what it was given.
        gateway.reset();
        bus.reset();
        port.reset();
        // A new simulator drops the previous case's port, its injected characters and what went
        // out on its wire, so OnWire and the counters start from nothing.
        sim = std::make_unique<SimulatedSerial>();
        // Assigning a fresh RecordingSinks clears all four recordings in place, so the object the
        // next gateway is given is still this member.
        sinks = RecordingSinks();
    }

    void Open(GatewaySettings settings = {}, SimulatedPortConfig config = {}, BusOptions options = {}) {
        sim->AddPort("COM1", config);
        port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
        // OpenPort reports success as 1; a failure ends the case here, before a bus is built on a
        // device that does not exist.
        ASSERT_EQ(port->OpenPort("COM1"), 1);
        sim->AdvanceTo(1000000);
        // The bus shares the fixture's FixedRandom, so its waits before sending are always zero.
        bus = std::make_unique<SeaTalkBus>(*port->Device(), sim->Time(), random, options);
        ASSERT_TRUE(bus->Start());
        // The time-of-day function ignores the clock, which is why every expected monitor line
        // starts with 12:34:56.789.
        gateway = std::make_unique<Gateway>(bus.get(), settings, sinks, sim->Time(),
                                            [](std::uint64_t) { return TimeOfDay{12, 34, 56, 789}; });
    }

    // The event loop on the simulated clock.
    void Run() {
        // Bounded at 20000 steps so a gateway that keeps asking to be woken fails the test instead
        // of hanging it.
        for (int step = 0; step < 20000; ++step) {
            // A false Service ends the loop without failing, because some cases expect the port to
            // fail and then check the diagnostics.
            if (!gateway->Service()) return;  // the port failed; the test looks at what was said
            std::optional<std::uint64_t> next = gateway->WakeAtUs();
            // Sleeps until the earlier of the gateway's own wake-up and the next character the
            // simulated port will hear; when the gateway wants none, the heard time alone is used.
            if (const auto heard = sim->NextHeardUs()) next = std::min(next.value_or(*heard), *heard);
            // Neither a wake-up nor a pending character: nothing more can happen, so the gateway
            // has settled.
            if (!next) return;
            sim->AdvanceTo(*next);
        }
        FAIL() << "the gateway never settled";
    }

    std::vector<std::string> OnWire() const {
        std::vector<std::string> out;
        // Only what the simulator recorded as written is split, at each command byte, into
        // datagrams formatted like "*86 11 01 FE".
        for (const auto& datagram : SplitDatagrams(sim->Chars())) out.push_back(FormatChars(datagram));
        return out;
    }

    // Built with the fixture so tests that call Open without Fresh still have a simulator.
    std::unique_ptr<SimulatedSerial> sim = std::make_unique<SimulatedSerial>();
    FixedRandom random;
    std::unique_ptr<CSeaTalkPort> port;
    std::unique_ptr<SeaTalkBus> bus;
    RecordingSinks sinks;
    std::unique_ptr<Gateway> gateway;
};

TEST_F(GatewayTest, EachLineIsOneDatagramOnTheBusOrOneLineSayingWhyNot) {
    GatewaySettings psmdst;
    // Only the case that uses these settings accepts $PSMDST; the default settings pass it over
    // and say so once, as news.
    psmdst.accept.psmdst = true;
    struct Case {
        const char* what;
        Line line;
        GatewaySettings settings;
        std::vector<std::string> wire;  // our datagrams on the bus
        std::string err;                // the one diagnostic, or none
        std::string info = "";          // what --verbose adds
    } const cases[] = {
        {"checksum verified", Complete("$STALK,86,11,01,FE*4D"), {}, {"*86 11 01 FE"}, ""},
        {"no checksum, one-digit and lower-case fields", Complete("$STALK,86,11,1,fe"), {}, {"*86 11 01 FE"}, ""},
        {"$PSMDST when accepted", Complete("$PSMDST,86,11,01,FE"), psmdst, {"*86 11 01 FE"}, ""},
        {"another talker's sentence", Complete("$GPRMC,123519,A,4807.038,N"), {}, {}, ""},
        {"an empty line", Complete(""), {}, {}, ""},
        {"bad checksum", Complete("$STALK,86,11,01,FE*4E"), {}, {},
         "standard input: refused \"$STALK,86,11,01,FE*4E\": bad checksum: expected 4D, found 4E"},
        {"too short for its length nibble", Complete("$STALK,86,22,01,FE"), {}, {},
         "standard input: refused \"$STALK,86,22,01,FE\": not a valid datagram: the length nibble says 5 bytes, "
         "the sentence has 4"},
        {"$PSMDST by default, news only", Complete("$PSMDST,86,11,01,FE"), {}, {}, "",
         "standard input: passing over \"$PSMDST,86,11,01,FE\": $PSMDST is not accepted (see --accept); "
         "sentences of that format are passed over from now on, without a word"},
        {"longer than a sentence", Line{Line::Kind::TooLong, "$STALK,00"}, {}, {},
         "standard input: refused \"$STALK,00...\": longer than the 80 characters of an NMEA sentence"},
        {"cut off by the end of the input", Line{Line::Kind::Unterminated, "$STALK,86,11,01,F"}, {}, {},
         "standard input: refused \"$STALK,86,11,01,F\": the input ended inside it (no line end), so it may be "
         "cut short"},
        {"left without its end", Line{Line::Kind::Stale, "$STALK,86,11,01,F"}, {}, {},
         "standard input: refused \"$STALK,86,11,01,F\": its line end did not come within 5 s, so it may be cut "
         "short"},
        {"control characters shown escaped", Complete("$STALK,86\x1b[2J"), {}, {},
         "standard input: refused \"$STALK,86\\x1B[2J\": malformed: field 1 \"86\\x1B[2J\" is not one or two hex "
         "digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Open(c.settings);
        // The first argument is the source's name, which opens each refusal diagnostic ("standard
        // input: refused ...").
        gateway->OnLine("standard input", c.line);
        Run();
        EXPECT_EQ(OnWire(), c.wire);
        // Each case expects at most one diagnostic, and none where err is empty.
        EXPECT_EQ(sinks.err, c.err.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.err});
        EXPECT_EQ(sinks.info, c.info.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.info});
        // Only diagnostics count as refusals: a foreign talker's sentence, an empty line and a
        // $PSMDST passed over leave the count at 0.
        EXPECT_EQ(gateway->SentencesRefused(), c.err.empty() ? 0u : 1u);
        EXPECT_TRUE(sinks.out.empty()) << "our own datagrams are not put out without --echo-own";
    }
}

TEST_F(GatewayTest, WhatIsHeardGoesOutAsSentencesOrMonitorLines) {
    // Bytes 00 64 make 100, which the expected lines render as 10.0 ft (3.05 m).
    const std::vector<std::uint8_t> depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    // As the expected outputs of the cases show, the first flag selects $STALK sentences and the
    // second standard ones; the default-built both has both set.
    const OutputFormats stalk{true, false};
    const OutputFormats nmea{false, true};
    const OutputFormats both;
    const std::vector<std::string> depthBoth = {"$STALK,00,02,00,64,00*6D\r\n", "$IIDPT,3.05,*58\r\n",
                                                "$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n"};
    struct Case {
        const char* what;
        OutputFormats output;
        bool monitor;
        bool echoOwn;
        std::vector<std::string> out;
        std::vector<std::string> clients;
    } const cases[] = {
        {"$STALK and standard sentences, the default", both, false, false, depthBoth, depthBoth},
        {"standard sentences only (a keystroke has none)", nmea, false, true,
         {"$IIDPT,3.05,*58\r\n", "$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n"},
         {"$IIDPT,3.05,*58\r\n", "$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n"}},
        {"monitor lines, every sentence to the clients", both, true, false,
         {"12:34:56.789  *00 02 00 64 00              depth 10.0 ft (3.05 m)\n"}, depthBoth},
        {"sentences", stalk, false, false, {"$STALK,00,02,00,64,00*6D\r\n"}, {"$STALK,00,02,00,64,00*6D\r\n"}},
        {"sentences with our own", stalk, false, true,
         {"$STALK,86,11,01,FE*4D\r\n", "$STALK,00,02,00,64,00*6D\r\n"},
         {"$STALK,86,11,01,FE*4D\r\n", "$STALK,00,02,00,64,00*6D\r\n"}},
        {"monitor lines, sentences to the clients", stalk, true, false,
         {"12:34:56.789  *00 02 00 64 00              depth 10.0 ft (3.05 m)\n"},
         {"$STALK,00,02,00,64,00*6D\r\n"}},
        {"monitor lines with our own", stalk, true, true,
         {"12:34:56.789  *86 11 01 FE                 keystroke from a remote control: auto (ours)\n",
          "12:34:56.789  *00 02 00 64 00              depth 10.0 ft (3.05 m)\n"},
         {"$STALK,86,11,01,FE*4D\r\n", "$STALK,00,02,00,64,00*6D\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        GatewaySettings settings;
        settings.output = c.output;
        settings.bMonitor = c.monitor;
        settings.bEchoOwn = c.echoOwn;
        Open(settings);
        // Our keystroke goes out first, then a foreign depth is injected 5000 µs after the send
        // has settled, so both our own datagram and one heard from the bus reach the sinks.
        gateway->OnLine("standard input", Complete("$STALK,86,11,01,FE"));
        Run();
        sim->InjectChars(sim->NowUs() + 5000, AsChars(depth));
        Run();
        EXPECT_EQ(sinks.out, c.out);
        // Clients get sentences even when Output gets monitor lines; in monitor mode with both
        // formats they get all three depth sentences.
        EXPECT_EQ(sinks.clients, c.clients);
        EXPECT_TRUE(sinks.err.empty());
    }
}

TEST_F(GatewayTest, ADatagramHeardInPartIsOnlyCountedUnlessMonitored) {
    for (const bool monitor : {false, true}) {
        SCOPED_TRACE(monitor ? "monitor" : "sentences");
        Fresh();
        GatewaySettings settings;
        settings.output = OutputFormats{true, false};
        settings.bMonitor = monitor;
        Open(settings);
        // A status datagram whose talker gave up after three bytes: the
        // next command byte cuts it short.
        const std::uint64_t end = sim->InjectChars(sim->NowUs() + 1000, AsChars({0x84, 0x06, 0x2D}));
        // The keystroke's command byte comes only 1000 µs after the partial status ends, so it is
        // the command byte, not an idle gap, that cuts the status short.
        sim->InjectChars(end + 1000, AsChars({0x86, 0x11, 0x01, 0xFE}));
        Run();
        std::vector<std::string> expected;
        if (monitor) {
            expected = {"12:34:56.789  *84 06 2D                    dropped: cut short by the next command byte\n",
                        "12:34:56.789  *86 11 01 FE                 keystroke from a remote control: auto\n"};
        } else {
            expected = {"$STALK,86,11,01,FE*4D\r\n"};
        }
        EXPECT_EQ(sinks.out, expected);
        // The dropped fragment never reaches the clients; only the complete keystroke does, in
        // either mode.
        EXPECT_EQ(sinks.clients, std::vector<std::string>{"$STALK,86,11,01,FE*4D\r\n"});
        // The bus counts the fragment as dropped whether or not a monitor line shows it.
        EXPECT_EQ(bus->Counters().dropped, 1u);
    }
}

// Each datagram of ours that did not go out, or not cleanly, gets one line
// that says what became of it and why, and counts towards exit 5.
TEST_F(GatewayTest, EachDatagramNotSentOrNotCleanIsSaidWithItsCause) {
    SimulatedPortConfig deaf, slow, unplugged, healthy;
    deaf.deaf = true;  // the receive line is not wired, and --tx-only was not given
    slow.settingsLatencyUs = 3000;
    unplugged.noMarkSpace = true;
    // The odd and even parity mode writes the bytes in runs, and the device disappears partway
    // through, so the datagram going out and the one waiting both fail.
    unplugged.vanishAfter = 2;
    GatewaySettings realTime, halfSecond;
    realTime.bRealTime = true;
    halfSecond.maxAgeUs = 500000;
    BusOptions stopped, halfSecondBus;
    // Answering true to takeStop reports that the process was stopped, which the expected message
    // names as SIGSTOP.
    stopped.takeStop = [] { return true; };
    // The gateway and the bus both get the 500000 µs limit, so the refusal text can quote it as
    // 0.5 s.
    halfSecondBus.maxAgeUs = 500000;
    struct Case {
        const char* what;
        SimulatedPortConfig config;
        GatewaySettings settings;
        BusOptions options;
        bool busy;  // another talker holds the bus for a second
        std::vector<std::string> err;
        // The stretched datagrams still went out, so they count 0; a datagram without an echo
        // counts as given up.
        std::uint64_t givenUp;
    } const cases[] = {
        {"no echo", deaf, {}, {}, false,
         {"datagram 86 11 01 FE may already be on the bus: no echo of its byte 1 came back, so it is not sent again "
          "(is the receive line connected? an interface without one needs --tx-only)"},
         1},
        {"idle inside, without real-time priority", slow, {}, {}, false,
         {"datagram 86 11 01 FE went out with 3 ms of idle line inside it (the machine was too busy to switch the "
          "parity in time, and the gateway runs without real-time priority); a strict listener drops it"},
         0},
        {"idle inside, with it", slow, realTime, {}, false,
         {"datagram 86 11 01 FE went out with 3 ms of idle line inside it (the gateway woke late even at real-time "
          "priority (a virtual machine's host, say), or the port was slow to empty its transmitter or to switch the "
          "parity); a strict listener drops it"},
         0},
        {"idle inside, stopped", slow, realTime, stopped, false,
         {"datagram 86 11 01 FE went out with 3 ms of idle line inside it (the gateway was stopped (SIGSTOP) while "
          "it went out); a strict listener drops it"},
         0},
        {"too old", healthy, halfSecond, halfSecondBus, true,
         {"datagram 86 11 01 FE not sent: it waited 0.5 s for the bus, as long as --max-age allows (0.5 s); a late "
          "command is worse than none",
          "datagram 84 06 2D 5A 02 00 FE 00 08 not sent: it waited 0.5 s for the bus, as long as --max-age allows "
          "(0.5 s); a late command is worse than none"},
         2},
        {"the port failed", unplugged, {}, {}, false,
         {"datagram 86 11 01 FE not sent: the port failed: Input/output error",
          "datagram 84 06 2D 5A 02 00 FE 00 08 not sent: the port failed: Input/output error"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Open(c.settings, c.config, c.options);
        if (c.busy) {
            std::vector<SeaTalkChar> chatter;
            // 430 characters with a command bit on every fourth make 4-byte datagrams; at about
            // 2292 µs a character they fill the line for about 0.99 s, longer than the 0.5 s a
            // datagram may wait.
            for (int i = 0; i < 430; ++i) chatter.push_back({0x20, i % 4 == 0});
            sim->InjectChars(sim->NowUs() + 100, chatter);
            // Moves past the first injected character so the line is already busy when ours is
            // submitted.
            sim->AdvanceTo(sim->NowUs() + 1000);
        }
        gateway->OnLine("client 127.0.0.1:4000", Complete("$STALK,86,11,01,FE"));
        // The second datagram is only submitted in cases that expect two diagnostics, one for each
        // datagram.
        if (c.err.size() > 1) gateway->OnLine("standard input", Complete("$STALK,84,06,2D,5A,02,00,FE,00,08"));
        Run();
        EXPECT_EQ(sinks.err, c.err);
        EXPECT_EQ(gateway->DatagramsGivenUp(), c.givenUp);
    }
}

TEST_F(GatewayTest, AFullQueueRefusesAndAStopGivesUpWhatWaitsButFinishesWhatIsGoingOut) {
    Open();
    // Someone is talking, so nothing of ours can start yet.
    const std::uint64_t start = sim->NowUs() + 100;
    // The status datagram starts 100 µs on, and the clock stops 1000 µs later, while it is still
    // on the line.
    sim->InjectChars(start, AsChars({0x84, 0x06, 0x2D, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08}));
    sim->AdvanceTo(start + 1000);
    // The queue holds 32 datagrams, so the 33rd identical line is the only one refused.
    for (int i = 0; i < 33; ++i) gateway->OnLine("standard input", Complete("$STALK,86,11,01,FE"));
    ASSERT_EQ(sinks.err.size(), 1u);
    EXPECT_EQ(sinks.err[0],
              "standard input: refused \"$STALK,86,11,01,FE\": the transmit queue is full (32 datagrams waiting)");

    // Once the first of ours is going out, a stop lets it finish only.
    while (sim->Wire().empty()) {
        // Stepped by hand instead of calling Run, so the loop stops as soon as the first byte of
        // ours is on the wire and Stop lands mid-send.
        ASSERT_TRUE(gateway->Service());
        std::optional<std::uint64_t> next = gateway->WakeAtUs();
        if (const auto heard = sim->NextHeardUs()) next = std::min(next.value_or(*heard), *heard);
        ASSERT_TRUE(next.has_value());
        sim->AdvanceTo(*next);
    }
    // Stop gives up the 31 datagrams still queued with a single line, but lets the one already
    // going out finish.
    gateway->Stop();
    EXPECT_EQ(sinks.err.back(), "31 datagrams waiting for the bus not sent");
    gateway->OnLine("standard input", Complete("$STALK,86,11,02,FD"));
    EXPECT_EQ(sinks.err.back(), "standard input: refused \"$STALK,86,11,02,FD\": the gateway is stopping");
    Run();
    // Quiet only once the datagram in flight is done and nothing waits.
    EXPECT_TRUE(gateway->Quiet());
    EXPECT_EQ(OnWire(), std::vector<std::string>{"*86 11 01 FE"});
    EXPECT_EQ(bus->Counters().sent, 1u);
    // The 31 given up on Stop are counted; the 33rd line, refused at the door, is not.
    EXPECT_EQ(gateway->DatagramsGivenUp(), 31u);
}

// Settings that accept standard NMEA sentences, so they are translated into data datagrams on the
// bus.
GatewaySettings Translating() {
    GatewaySettings settings;
    settings.accept.nmea = true;
    return settings;
}

// A plotter's route (OpenCPN's autopilot output) becomes 85 and 82 on the
// bus; a $STALK keystroke still goes as it is; a sentence SeaTalk has no
// datagram for, and one of a heading (a pilot has its own compass), make
// nothing.
TEST_F(GatewayTest, StandardSentencesBecomeDataDatagramsOnTheBusWithAcceptNmea) {
    Open(Translating());
    gateway->OnLine("client 127.0.0.1:4000",
                    Complete("$ECRMB,A,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A"));
    gateway->OnLine("client 127.0.0.1:4000", Complete("$IIHDG,318,,,2,W"));
    gateway->OnLine("client 127.0.0.1:4000", Complete("$GPGSV,3,1,11,03,03,111,00"));
    gateway->OnLine("standard input", Complete("$STALK,86,11,01,FE"));
    Run();
    // One route sentence makes two datagrams (85 and 82); HDG and GSV make none; the $STALK
    // keystroke goes last, in the order the lines came.
    EXPECT_EQ(OnWire(), (std::vector<std::string>{"*85 56 10 4A 16 20 1F 00 E0", "*82 05 27 D8 18 E7 00 FF",
                                                  "*86 11 01 FE"}));
    EXPECT_TRUE(sinks.err.empty());
    const std::string counters = gateway->CountersText();
    // rfind at position 0 returning 0 checks that the counters text begins with this prefix.
    EXPECT_EQ(counters.rfind("received 0, sent 3, given up 0,", 0), 0u) << counters;
    EXPECT_NE(counters.find(", sentences refused 0, sentences translated 1 into 2 datagrams, withheld 0 (another "
                            "talker sends them), replaced 0"),
              std::string::npos)
        << counters;
}

TEST_F(GatewayTest, WithoutAcceptNmeaStandardSentencesAreIgnoredAsBefore) {
    Open();
    gateway->OnLine("standard input", Complete("$ECRMB,A,2.61,L,WP9,WP10,5222.000,N,00453.000,E,5.13,230.0,6.1,V,A"));
    // The *00 checksum is wrong, yet without accept.nmea the sentence is skipped before any
    // checksum check, so no diagnostic is written.
    gateway->OnLine("standard input", Complete("$SDDPT,3.75,0.5*00"));
    Run();
    EXPECT_TRUE(OnWire().empty());
    EXPECT_TRUE(sinks.err.empty()) << "not even a bad checksum is looked at";
}

// The boat's own depth sounder is on the bus: the plotter's DPT (or our own
// DPT fed back by SignalK) does not go on it, which is said once; the water
// temperature, which nobody else sends, does.
TEST_F(GatewayTest, AKindAnotherTalkerSendsIsNotTranslatedOntoTheBus) {
    Open(Translating());
    // A foreign depth heard first marks 00 as a kind another talker sends.
    sim->InjectChars(sim->NowUs() + 1000, AsChars({0x00, 0x02, 0x00, 0x64, 0x00}));
    Run();
    gateway->OnLine("standard input", Complete("$SDDPT,3.75,0.5"));
    gateway->OnLine("standard input", Complete("$YXMTW,21.7,C"));
    Run();
    gateway->OnLine("standard input", Complete("$SDDPT,3.75,0.5"));
    Run();
    // Both DPT sentences are withheld; only the water temperature, as 27 01 3D 01, goes out.
    EXPECT_EQ(OnWire(), std::vector<std::string>{"*27 01 3D 01"});
    // The info line appears once although two DPT sentences were withheld.
    EXPECT_EQ(sinks.info, std::vector<std::string>{"another talker on the bus sends 00 (depth): DPT is not translated "
                                                   "into it while it does; said once"})
        << "news, not a warning: the boat's own instrument wins";
    EXPECT_TRUE(sinks.err.empty());
    EXPECT_NE(gateway->CountersText().find("withheld 2 (another talker sends them)"), std::string::npos);
}

// Two depths in one second: the first goes at once, the newest a second
// later, and the gateway is not quiet (so does not end) until it has.
TEST_F(GatewayTest, OneTranslatedDatagramOfAKindASecondTheNewestWinning) {
    Open(Translating());
    const std::uint64_t start = sim->NowUs();
    gateway->OnLine("standard input", Complete("$SDDPT,3.75,0.5"));
    gateway->OnLine("standard input", Complete("$SDDPT,3.80,0.5"));
    // In tenths of a foot, 3.75 m is 123 (7B) and 3.85 m is 126 (7E); the 3.80 m depth is replaced
    // by the newer one before it can go.
    gateway->OnLine("standard input", Complete("$SDDPT,3.85,0.5"));
    // Not quiet while a newer depth waits for its interval, so a gateway that ends on quiet does
    // not lose it.
    EXPECT_FALSE(gateway->Quiet());
    Run();
    EXPECT_TRUE(gateway->Quiet());
    EXPECT_EQ(OnWire(), (std::vector<std::string>{"*00 02 00 7B 00", "*00 02 00 7E 00"}));
    ASSERT_FALSE(sim->Wire().empty());
    // The second depth goes out no sooner than kIntervalUs after the test began.
    EXPECT_GE(sim->NowUs() - start, NmeaToSeaTalk::kIntervalUs);
}

// Without a port, what would go on the bus is heard at once: $STALK in
// gives standard sentences out, standard sentences in give $STALK out.
TEST_F(GatewayTest, WithoutAPortEachDatagramIsHeardAtOnce) {
    GatewaySettings settings = Translating();
    // With a null bus, each datagram is treated as heard as soon as it is accepted, so a single
    // Service produces every output.
    gateway = std::make_unique<Gateway>(nullptr, settings, sinks, sim->Time(),
                                        [](std::uint64_t) { return TimeOfDay{12, 34, 56, 789}; });
    gateway->OnLine("standard input", Complete("$STALK,00,02,00,64,00"));
    gateway->OnLine("standard input", Complete("$YXMTW,21.7,C"));
    gateway->OnLine("standard input", Complete("$STALK,86,11,01"));
    EXPECT_TRUE(gateway->Service());
    EXPECT_TRUE(gateway->Quiet());
    // The heard depth gives $STALK, DPT and DBT; the translated temperature comes back as its own
    // $STALK 27 sentence and an IIMTW.
    EXPECT_EQ(sinks.out, (std::vector<std::string>{"$STALK,00,02,00,64,00*6D\r\n", "$IIDPT,3.05,*58\r\n",
                                                   "$IIDBT,10.0,f,3.05,M,1.67,F*26\r\n", "$STALK,27,01,3D,01*33\r\n",
                                                   "$IIMTW,21.7,C*17\r\n"}));
    EXPECT_EQ(sinks.clients, sinks.out);
    ASSERT_EQ(sinks.err.size(), 1u);
    // Length nibble 1 means 1 + 3 = 4 bytes, but the sentence has only 3, so this line is refused.
    EXPECT_EQ(sinks.err[0].rfind("standard input: refused \"$STALK,86,11,01\"", 0), 0u) << sinks.err[0];
    // The two datagrams heard are counted as received, and none as sent, because there is no port.
    EXPECT_EQ(gateway->CountersText().rfind("received 2, sent 0,", 0), 0u) << gateway->CountersText();
}

}  // namespace
}  // namespace vantrell
