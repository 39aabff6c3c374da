// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeaTalkBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Random.h"
#include "SeaTalkPort.h"
#include "SimulatedSerial.h"

namespace vantrell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = BusEvent::Kind;

constexpr std::uint64_t kFrameUs = 2292;  // a character at 4800 baud
constexpr std::uint64_t kIdleUs = 2084;   // 10 bit times

const Bytes kAuto = {0x86, 0x11, 0x01, 0xFE};
const Bytes kStatus = {0x84, 0x06, 0x2D, 0x5A, 0x02, 0x00, 0xFE, 0x00, 0x08};

// Waits of a chosen length; remembers the bounds it was asked for.
class ScriptedRandom final : public RandomSource {
public:
    std::uint32_t Below(std::uint32_t bound) override {
        bounds.push_back(bound);
        return bound == 0 ? 0 : std::min(next, bound - 1);
    }
    std::uint32_t next = 0;
    std::vector<std::uint32_t> bounds;
};

// A device with only what CSeaTalkPort needs: what every other backend
// gets from the seam's defaults.
class SendOnlyDevice final : public SerialDevice {
public:
    explicit SendOnlyDevice(SerialDevice& inner) : m_inner(inner) {}
    bool ReadSettings(LineSettings& s) override { return m_inner.ReadSettings(s); }
    bool ApplySettings(const LineSettings& s) override { return m_inner.ApplySettings(s); }
    bool ReadTimeouts(Timeouts& t) override { return m_inner.ReadTimeouts(t); }
    bool ApplyTimeouts(const Timeouts& t) override { return m_inner.ApplyTimeouts(t); }
    bool SelectEvents(std::uint32_t mask) override { return m_inner.SelectEvents(mask); }
    bool WriteByte(std::uint8_t byte) override { return m_inner.WriteByte(byte); }
    bool WaitEvent(std::uint32_t& events, std::uint32_t limitMs) override { return m_inner.WaitEvent(events, limitMs); }
    const std::string& Path() const override { return m_inner.Path(); }
    const SerialError& LastError() const override { return m_inner.LastError(); }

private:
    SerialDevice& m_inner;
};

std::string Hex(const Bytes& bytes, bool markFirst = true) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char b[5];
        std::snprintf(b, sizeof b, "%s%s%02X", i == 0 ? "" : " ", i == 0 && markFirst ? "*" : "", bytes[i]);
        text += b;
    }
    return text;
}

std::vector<SeaTalkChar> AsChars(const Bytes& bytes) {
    std::vector<SeaTalkChar> chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) chars.push_back({bytes[i], i == 0});
    return chars;
}

class SeaTalkBusTest : public testing::Test {
protected:
    void Open(SimulatedPortConfig config = {}, BusOptions options = {}) {
        sim->AddPort("COM1", config);
        port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
        ASSERT_EQ(port->OpenPort("COM1"), 1);
        sim->AdvanceTo(1000000);
        bus = std::make_unique<SeaTalkBus>(*port->Device(), sim->Time(), random, options);
        ASSERT_TRUE(bus->Start()) << bus->Failure().message;
        sim->ClearOps();
    }

    // A new bus on a new simulated line, for the next case of a table.
    void Fresh() {
        bus.reset();
        port.reset();
        sim = std::make_unique<SimulatedSerial>();
        events.clear();
        random.bounds.clear();
    }

    void Submit(const Bytes& datagram) {
        std::string why;
        ASSERT_TRUE(bus->Submit(datagram, why)) << why;
    }

    // The event loop on the simulated clock: service the bus, then sleep
    // until it wants to be woken or the port has something to read.
    void Run() {
        for (int step = 0; step < 20000; ++step) {
            ASSERT_TRUE(bus->Service(events)) << bus->Failure().message;
            std::optional<std::uint64_t> next = bus->WakeAtUs();
            if (const auto heard = sim->NextHeardUs()) next = std::min(next.value_or(*heard), *heard);
            if (!next) return;
            ASSERT_GE(*next, sim->NowUs()) << "a wake-up in the past would spin";
            sim->AdvanceTo(*next);
        }
        FAIL() << "the bus never settled";
    }

    // Our frames on the wire, as datagrams by their command bits.
    std::vector<std::string> OnWire() const {
        std::vector<std::string> out;
        for (const auto& datagram : SplitDatagrams(sim->Chars())) out.push_back(FormatChars(datagram));
        return out;
    }

    std::vector<std::string> Seen(Kind kind) const {
        std::vector<std::string> out;
        for (const BusEvent& e : events) {
            if (e.kind == kind) out.push_back(e.reason.empty() ? Hex(e.datagram) : Hex(e.datagram) + ": " + e.reason);
        }
        return out;
    }

    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        for (const std::string& op : sim->Trace()) {
            if (op.rfind("Write", 0) == 0) out.push_back(op);
        }
        return out;
    }

    // Idle time on the wire before each of our frames that follows another.
    std::vector<std::uint64_t> Gaps() const {
        std::vector<std::uint64_t> gaps;
        for (std::size_t i = 1; i < sim->Wire().size(); ++i) {
            gaps.push_back(sim->Wire()[i].startUs - sim->Wire()[i - 1].endUs);
        }
        return gaps;
    }

    std::unique_ptr<SimulatedSerial> sim = std::make_unique<SimulatedSerial>();
    ScriptedRandom random;
    std::unique_ptr<CSeaTalkPort> port;
    std::unique_ptr<SeaTalkBus> bus;
    std::vector<BusEvent> events;
};

TEST_F(SeaTalkBusTest, BytesGoBackToBackWithTheirNinthBitsWhateverTheParityTheDeviceHolds) {
    SimulatedPortConfig markSpace, oddEven, markDropped, deaf;
    oddEven.noMarkSpace = true;
    markDropped.dropsMarkSpace = true;
    deaf.deaf = true;
    BusOptions txOnly;
    txOnly.txOnly = true;
    struct Case {
        const char* what;
        SimulatedPortConfig config;
        BusOptions options;
        std::vector<std::string> writes;  // of the keystroke
    } const cases[] = {
        {"mark, then the rest with space", markSpace, {}, {"WriteByte 86", "WriteBytes 11 01 FE"}},
        {"odd and even, in runs", oddEven, {}, {"WriteBytes 86 11", "WriteBytes 01 FE"}},
        {"mark that does not hold", markDropped, {}, {"WriteBytes 86 11", "WriteBytes 01 FE"}},
        {"tx-only", deaf, txOnly, {"WriteByte 86", "WriteBytes 11 01 FE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        random.next = 300;
        Open(c.config, c.options);
        Submit(kAuto);
        Submit(kStatus);
        Run();

        EXPECT_EQ(OnWire(), (std::vector<std::string>{Hex(kAuto), Hex(kStatus)}));
        EXPECT_EQ(Seen(Kind::Sent), (std::vector<std::string>{Hex(kAuto), Hex(kStatus)}));
        const std::vector<std::string> writes = Writes();
        ASSERT_GE(writes.size(), c.writes.size());
        EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + static_cast<long>(c.writes.size())),
                  c.writes);
        const std::vector<std::string> trace = sim->Trace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "ApplySettings (failed)"), c.config.dropsMarkSpace ? 1 : 0)
            << "mark is tried once, then odd and even for good";
        EXPECT_EQ(sim->ChangesWhileBusy(), 0u) << "no parity change lands on a byte going out";

        std::vector<std::uint64_t> expected(kAuto.size() + kStatus.size() - 1, 0);
        expected[kAuto.size() - 1] = kIdleUs + 300;  // between the datagrams: idle time plus the random wait
        EXPECT_EQ(Gaps(), expected);
        EXPECT_EQ(bus->Counters().sent, 2u);
        EXPECT_TRUE(bus->Quiet());
    }
}

TEST_F(SeaTalkBusTest, OnAnIdleBusTheFirstByteGoesAtOnce) {
    random.next = 700;
    Open();
    const std::uint64_t submitted = sim->NowUs();
    Submit(kAuto);
    Run();
    ASSERT_FALSE(sim->Wire().empty());
    EXPECT_EQ(sim->Wire().front().startUs, submitted) << "the line has been idle far longer than the wait";
}

TEST_F(SeaTalkBusTest, WaitsForAForeignDatagramToEndAndHearsIt) {
    const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    for (bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "blind to start bits" : "sees start bits");
        Fresh();
        random.next = 300;
        SimulatedPortConfig config;
        config.blindToStartBits = blind;
        Open(config);
        const std::uint64_t start = sim->NowUs() + 1000;
        const std::uint64_t end = sim->InjectChars(start, AsChars(depth));
        // Submitted in the middle of its second character.
        sim->AdvanceTo(start + kFrameUs + kFrameUs / 2);
        Submit(kAuto);
        Run();

        EXPECT_EQ(Seen(Kind::Received), std::vector<std::string>{Hex(depth)});
        EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
        EXPECT_EQ(bus->Counters().collisions, 0u);
        ASSERT_FALSE(sim->Wire().empty());
        // Blind, the idle line is dated a character later.
        EXPECT_EQ(sim->Wire().front().startUs, end + (blind ? kFrameUs : 0) + kIdleUs + 300);
    }
}

TEST_F(SeaTalkBusTest, ACollisionStopsTheDatagramAndItArrivesWholeOnce) {
    SimulatedPortConfig markSpace, oddEven, blind;
    oddEven.noMarkSpace = true;
    blind.blindToStartBits = true;
    struct Case {
        const char* what;
        SimulatedPortConfig config;
        std::size_t atByte;
        SeaTalkChar foreign;
        int offsetBits;
    } const cases[] = {
        {"at the command byte", markSpace, 0, {0x00, false}, 0},
        {"the command bit pulled low", markSpace, 0, {0x86, false}, 0},
        {"a foreign start bit ahead of ours", markSpace, 0, {0x00, true}, -3},
        {"at the second byte", markSpace, 1, {0x00, false}, 0},
        {"at the last byte", markSpace, 3, {0x00, false}, 2},
        {"at the third byte, odd and even", oddEven, 2, {0x00, false}, 0},
        {"at the second byte, blind to start bits", blind, 1, {0x40, true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        random.next = 0;
        Open(c.config);
        sim->CollideWithWrite(c.atByte, c.foreign, c.offsetBits);
        Submit(kAuto);
        Run();

        const std::vector<std::string> wire = OnWire();
        ASSERT_EQ(wire.size(), 2u);
        EXPECT_EQ(wire[1], Hex(kAuto));
        // Of the first try, only the byte already shifting out when the
        // garbled one came back may follow it.
        const std::size_t upTo = std::min(kAuto.size(), c.atByte + 2);
        const std::string prefix = Hex(Bytes(kAuto.begin(), kAuto.begin() + static_cast<long>(upTo)));
        EXPECT_EQ(prefix.rfind(wire[0], 0), 0u) << "first try: " << wire[0];
        EXPECT_GE(wire[0].size(), 3 * c.atByte + 2) << "first try: " << wire[0];
        EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
        EXPECT_TRUE(Seen(Kind::Refused).empty());
        EXPECT_TRUE(Seen(Kind::Received).empty()) << "nothing garbled is passed on";
        EXPECT_EQ(bus->Counters().collisions, 1u);
        EXPECT_EQ(sim->ChangesWhileBusy(), 0u);
    }
}

TEST_F(SeaTalkBusTest, AForeignStartBeforeOurFirstByteYieldsTheLine) {
    // Setting the parity takes long enough for someone else to begin.
    SimulatedPortConfig config;
    config.settingsLatencyUs = 400;
    Open(config);
    const Bytes wind = {0x11, 0x01, 0x0C, 0x05};
    sim->InjectChars(sim->NowUs() + 100, AsChars(wind));
    Submit(kAuto);
    Run();

    EXPECT_EQ(OnWire(), std::vector<std::string>{Hex(kAuto)}) << "nothing of ours went out on the first try";
    EXPECT_EQ(Seen(Kind::Received), std::vector<std::string>{Hex(wind)});
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
    EXPECT_EQ(bus->Counters().collisions, 1u);
}

TEST_F(SeaTalkBusTest, GivesUpAfterFiveTriesWithGrowingRandomWaitsAndGoesOn) {
    Open();
    // With mark and space the command byte goes alone and is checked before
    // the rest: each try puts one frame on the wire.
    for (std::size_t i = 0; i < 5; ++i) sim->CollideWithWrite(i, {0x00, false});
    Submit(kAuto);
    Run();

    EXPECT_EQ(Seen(Kind::Refused),
              std::vector<std::string>{Hex(kAuto) + ": gave up after 5 tries: collision: byte 1 (86) came back as 00"});
    EXPECT_EQ(OnWire(), std::vector<std::string>(5, "*86"));
    EXPECT_EQ(random.bounds, (std::vector<std::uint32_t>{2084, 2, 4, 8, 16}))
        << "a random wait below 10 bit times, then back-offs of 1 to 2^n character times";
    const BusCounters counters = bus->Counters();
    EXPECT_EQ(counters.collisions, 5u);
    EXPECT_EQ(counters.refused, 1u);
    EXPECT_EQ(counters.sent, 0u);

    Submit(kStatus);
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kStatus)});
}

TEST_F(SeaTalkBusTest, NoEchoMeansNoRepeat) {
    SimulatedPortConfig deaf;
    deaf.deaf = true;
    Open(deaf);
    Submit(kAuto);
    Run();
    EXPECT_EQ(OnWire(), std::vector<std::string>{Hex(kAuto)}) << "a keystroke that may have arrived is not sent again";
    const std::vector<std::string> refused = Seen(Kind::Refused);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("no echo of byte 1 came back from the bus"), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find("--tx-only"), std::string::npos);
    EXPECT_EQ(bus->Counters().echoTimeouts, 1u);
}

// Ctrl-Z may stop the gateway while its datagram awaits the echo, and it
// may go on long after the echo's deadline. The echo came meanwhile: it is
// taken before the deadline is looked at, and the datagram counts as sent.
TEST_F(SeaTalkBusTest, AnEchoThatCameWhileTheProgramStoodStoppedIsTaken) {
    Open();
    Submit(kAuto);
    for (int step = 0; step < 100 && sim->Chars().size() < kAuto.size(); ++step) {
        ASSERT_TRUE(bus->Service(events)) << bus->Failure().message;
        if (const auto wake = bus->WakeAtUs()) sim->AdvanceTo(*wake);
    }
    ASSERT_EQ(sim->Chars().size(), kAuto.size()) << "the datagram was not written";
    ASSERT_TRUE(Seen(Kind::Sent).empty()) << "its echo is still on its way";

    sim->AdvanceTo(sim->NowUs() + 10000000);  // stopped for ten seconds
    ASSERT_TRUE(bus->Service(events)) << bus->Failure().message;
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
    EXPECT_TRUE(Seen(Kind::Refused).empty());
    EXPECT_EQ(bus->Counters().echoTimeouts, 0u);
}

TEST_F(SeaTalkBusTest, ADatagramStretchedByASlowParitySwitchIsSaidNotRepeated) {
    // A machine too busy to switch the parity within 10 bit times leaves
    // the line idle inside the datagram, where a strict listener ends it.
    struct Case {
        std::uint64_t latencyUs;
        const char* reason;
    } const cases[] = {
        {500, ""},
        {3000, "went out with 3 ms of idle line inside it (the machine was too busy to switch the parity in time); "
               "a strict listener drops it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latencyUs);
        Fresh();
        SimulatedPortConfig slow;
        slow.settingsLatencyUs = c.latencyUs;
        Open(slow);
        Submit(kAuto);
        Run();
        EXPECT_EQ(OnWire(), std::vector<std::string>{Hex(kAuto)});
        ASSERT_EQ(Seen(Kind::Sent).size(), 1u);
        EXPECT_EQ(events.back().reason, c.reason);
        EXPECT_EQ(bus->Counters().stretched, *c.reason != '\0' ? 1u : 0u);
    }
}

TEST_F(SeaTalkBusTest, TheQueueIsBoundedAndKeepsItsOrder) {
    Open();
    std::vector<std::string> submitted;
    for (std::uint8_t key = 0; key < 32; ++key) {
        const Bytes datagram = {0x86, 0x11, key, static_cast<std::uint8_t>(~key)};
        Submit(datagram);
        submitted.push_back(Hex(datagram));
    }
    std::string why;
    EXPECT_TRUE(bus->QueueFull());
    EXPECT_FALSE(bus->Submit(kAuto, why));
    EXPECT_EQ(why, "the transmit queue is full (32 datagrams waiting)");
    EXPECT_FALSE(bus->Submit({0x86, 0x11, 0x01}, why));
    EXPECT_EQ(why, "not a valid datagram");
    EXPECT_EQ(bus->Counters().refused, 2u);

    Run();
    EXPECT_EQ(OnWire(), submitted);
    EXPECT_TRUE(bus->Quiet());
}

TEST_F(SeaTalkBusTest, TxOnlyNeitherListensNorChecks) {
    SimulatedPortConfig config;
    config.deaf = true;
    BusOptions options;
    options.txOnly = true;
    Open(config, options);
    sim->CollideWithWrite(1, {0x00, false});  // would garble the echo, if anyone listened
    Submit(kAuto);
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
    EXPECT_EQ(bus->Counters().collisions, 0u);
}

TEST_F(SeaTalkBusTest, ADeviceWithOnlyTheSendingCallsServesTxOnly) {
    sim->AddPort("COM1");
    port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
    ASSERT_EQ(port->OpenPort("COM1"), 1);
    SendOnlyDevice device(*port->Device());

    SeaTalkBus listening(device, sim->Time(), random);
    EXPECT_FALSE(listening.Start());
    EXPECT_NE(listening.Failure().message.find("--tx-only"), std::string::npos) << listening.Failure().message;

    BusOptions options;
    options.txOnly = true;
    SeaTalkBus sending(device, sim->Time(), random, options);
    ASSERT_TRUE(sending.Start());
    std::string why;
    ASSERT_TRUE(sending.Submit(kAuto, why));
    sim->ClearOps();
    std::vector<BusEvent> out;
    for (int i = 0; i < 10 && !sending.Quiet(); ++i) {
        ASSERT_TRUE(sending.Service(out));
        if (auto wake = sending.WakeAtUs()) sim->AdvanceTo(*wake);
    }
    EXPECT_TRUE(sending.Quiet());
    EXPECT_EQ(Writes(), (std::vector<std::string>{"WriteByte 86", "WriteByte 11", "WriteByte 01", "WriteByte FE"}));
    EXPECT_EQ(OnWire(), std::vector<std::string>{Hex(kAuto)});
}

TEST_F(SeaTalkBusTest, HearsForeignDatagramsAndReportsThoseCutShort) {
    Open();
    const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    const Bytes partial = {0x84, 0x06, 0x2D};
    const Bytes heading = {0x9C, 0x01, 0x2D, 0x00};
    // Ours goes first, on the idle bus; the others follow it.
    std::uint64_t at = sim->InjectChars(sim->NowUs() + 20000, AsChars(depth));
    at = sim->InjectChars(at + 20000, AsChars(partial));
    sim->InjectChars(at + 2 * kIdleUs, {{0x5A, false}, {0x02, false}});  // after an idle gap: strays
    sim->InjectChars(at + 30000, AsChars(heading));
    Submit(kAuto);
    Run();

    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
    EXPECT_EQ(Seen(Kind::Received), (std::vector<std::string>{Hex(depth), Hex(heading)})) << "our own is not among them";
    EXPECT_EQ(Seen(Kind::Dropped), std::vector<std::string>{Hex(partial) + ": cut short by an idle gap"});
    const BusCounters counters = bus->Counters();
    EXPECT_EQ(counters.received, 2u);
    EXPECT_EQ(counters.dropped, 1u);
    EXPECT_EQ(counters.strayChars, 2u);
}

TEST_F(SeaTalkBusTest, AReplyReadTogetherWithOurLastEchoIsHeardNotTakenForACollision) {
    Open();
    Submit(kAuto);
    ASSERT_TRUE(bus->Service(events));
    ASSERT_EQ(sim->Wire().size(), kAuto.size());
    // An instrument answers 10 bit times after our last byte, and a slow
    // reader takes both in one go.
    const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    sim->AdvanceTo(sim->InjectChars(sim->Wire().back().endUs + kIdleUs, AsChars(depth)));
    ASSERT_TRUE(bus->Service(events));
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
    EXPECT_EQ(Seen(Kind::Received), std::vector<std::string>{Hex(depth)});
    EXPECT_EQ(bus->Counters().collisions, 0u);
}

TEST_F(SeaTalkBusTest, AnUnpluggedAdapterRefusesTheDatagramInFlightAndStops) {
    SimulatedPortConfig config;
    config.noMarkSpace = true;
    config.vanishAfter = 2;  // the first run of bytes goes, then the device is gone
    Open(config);
    Submit(kAuto);
    Submit(kStatus);
    EXPECT_FALSE(bus->Service(events));
    EXPECT_EQ(bus->Failure().kind, SerialErrorKind::Io);
    EXPECT_EQ(Seen(Kind::Refused), std::vector<std::string>{Hex(kAuto) + ": the port failed: Input/output error"});
    EXPECT_EQ(bus->Queued(), 1u) << "what had not started stays for the program to report";
    std::string why;
    EXPECT_FALSE(bus->Submit(kAuto, why));
    EXPECT_EQ(why, "the port failed: Input/output error");
}

// The adapter back after it was pulled out, opened as a new device: the
// bus goes on there with its counters and what waited, and the datagram
// that was cut is never sent again, from its start or its middle.
TEST_F(SeaTalkBusTest, RestartGoesOnOnTheNewDeviceAndNeverResendsACutDatagram) {
    SimulatedPortConfig config;
    config.noMarkSpace = true;
    config.vanishAfter = 2;
    Open(config);
    Submit(kAuto);
    Submit(kStatus);
    EXPECT_FALSE(bus->Service(events));
    port.reset();  // let go, as the gateway lets the pulled adapter go
    sim->AddPort("COM2", {});
    port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
    ASSERT_EQ(port->OpenPort("COM2"), 1);
    events.clear();
    ASSERT_TRUE(bus->Restart(*port->Device(), events)) << bus->Failure().message;
    EXPECT_TRUE(events.empty());
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kStatus)});
    EXPECT_EQ(bus->Counters().refused, 1u);
    EXPECT_EQ(bus->Counters().sent, 1u);
}

// Replaced while a datagram waits for its echo: it is given up.
TEST_F(SeaTalkBusTest, RestartGivesUpTheDatagramGoingOut) {
    Open();
    Submit(kAuto);
    EXPECT_TRUE(bus->Service(events));
    ASSERT_FALSE(Writes().empty()) << "an idle bus sends at once";
    port.reset();
    sim->AddPort("COM2", {});
    port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
    ASSERT_EQ(port->OpenPort("COM2"), 1);
    ASSERT_TRUE(bus->Restart(*port->Device(), events));
    EXPECT_EQ(Seen(Kind::Refused), std::vector<std::string>{Hex(kAuto) + ": the port went away before it was whole"});
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{}) << "sent again after its port was replaced";
}

TEST(BusCounters, OneLineForSigusr1AndExit) {
    BusCounters counters;
    counters.received = 12;
    counters.sent = 3;
    counters.collisions = 2;
    counters.stretched = 1;
    EXPECT_EQ(FormatCounters(counters),
              "received 12, sent 3, refused 0, dropped 0, collisions 2, echo timeouts 0, sent with a gap 1, "
              "stray characters 0, framing errors 0, breaks 0");
}

}  // namespace
}  // namespace vantrell
