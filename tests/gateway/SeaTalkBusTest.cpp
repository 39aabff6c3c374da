// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeaTalkBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Random.h"
#include "RecordingJobStops.h"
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

// A device with only what CSeaTalkPort needs, passed on to another: what
// every other backend gets from the seam's defaults.
class SendOnlyDevice : public SerialDevice {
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

protected:
    SerialDevice& m_inner;
};

// All of the device it wraps, but the character received at flawAt
// (counted from 0) comes marked as a Linux driver's counters would mark it.
class FlawedDevice final : public SendOnlyDevice {
public:
    using SendOnlyDevice::SendOnlyDevice;
    bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override { return m_inner.WriteBytes(bytes, count); }
    bool CanReceive() const override { return m_inner.CanReceive(); }
    bool QueryLine(LineState& state) override { return m_inner.QueryLine(state); }
    bool SupportsMarkSpaceParity() const override { return m_inner.SupportsMarkSpaceParity(); }
    bool DiscardOutput() override { return m_inner.DiscardOutput(); }
    std::uint64_t ReceiveDelayUs() const override { return m_inner.ReceiveDelayUs(); }
    bool Receive(ReceivedChar* out, std::size_t capacity, std::size_t& count) override {
        if (!m_inner.Receive(out, capacity, count)) return false;
        for (std::size_t i = 0; i < count; ++i, ++m_received) {
            if (m_received == flawAt) out[i].kind = flaw;
        }
        return true;
    }

    std::size_t flawAt = SIZE_MAX;
    ReceivedChar::Kind flaw = ReceivedChar::Kind::Overrun;

private:
    std::size_t m_received = 0;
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
    // With flawed, the bus works on that wrapper of the port's device.
    void Open(SimulatedPortConfig config = {}, BusOptions options = {}, bool flawed = false) {
        sim->AddPort("COM1", config);
        port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
        ASSERT_EQ(port->OpenPort("COM1"), 1);
        sim->AdvanceTo(1000000);
        if (flawed) flaws = std::make_unique<FlawedDevice>(*port->Device());
        SerialDevice& device = flawed ? *flaws : *port->Device();
        bus = std::make_unique<SeaTalkBus>(device, sim->Time(), random, options);
        ASSERT_TRUE(bus->Start()) << bus->Failure().message;
        sim->ClearOps();
    }

    // A new bus on a new simulated line, for the next case of a table.
    void Fresh() {
        bus.reset();
        flaws.reset();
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

    // The same loop run by a machine that does not always get to it in
    // time: each wake-up comes up to lateUs late, as a process stall or a
    // busy processor would make it.
    void RunLate(std::uint64_t lateUs, unsigned seed) {
        std::mt19937 late(seed);
        for (int step = 0; step < 200000; ++step) {
            ASSERT_TRUE(bus->Service(events)) << bus->Failure().message;
            std::optional<std::uint64_t> next = bus->WakeAtUs();
            if (const auto heard = sim->NextHeardUs()) next = std::min(next.value_or(*heard), *heard);
            if (!next) return;
            sim->AdvanceTo(*next + late() % (lateUs + 1));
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
    std::unique_ptr<FlawedDevice> flaws;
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
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "ApplySettings (failed)"), 0)
            << "mark and space that do not hold are found out once, at the start";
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
        EXPECT_TRUE(Seen(Kind::GivenUp).empty());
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

    EXPECT_EQ(Seen(Kind::GivenUp),
              std::vector<std::string>{Hex(kAuto) + ": gave up after 5 tries: collision: byte 1 (86) came back as 00"});
    EXPECT_EQ(OnWire(), std::vector<std::string>(5, "*86"));
    EXPECT_EQ(random.bounds, (std::vector<std::uint32_t>{2084, 2, 4, 8, 16}))
        << "a random wait below 10 bit times, then back-offs of 1 to 2^n character times";
    const BusCounters counters = bus->Counters();
    EXPECT_EQ(counters.collisions, 5u);
    EXPECT_EQ(counters.givenUp, 1u);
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
    const std::vector<std::string> unconfirmed = Seen(Kind::Unconfirmed);
    ASSERT_EQ(unconfirmed.size(), 1u);
    EXPECT_NE(unconfirmed[0].find("no echo of its byte 1 came back, so it is not sent again"), std::string::npos)
        << unconfirmed[0];
    EXPECT_NE(unconfirmed[0].find("--tx-only"), std::string::npos);
    EXPECT_EQ(bus->Counters().unconfirmed, 1u);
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
    EXPECT_TRUE(Seen(Kind::Unconfirmed).empty());
    EXPECT_EQ(bus->Counters().unconfirmed, 0u);
}

TEST_F(SeaTalkBusTest, ADatagramStretchedByASlowParitySwitchIsSaidNotRepeated) {
    // A machine too busy to switch the parity within 10 bit times leaves
    // the line idle inside the datagram, where a strict listener ends it.
    struct Case {
        std::uint64_t latencyUs;
        std::uint64_t gapUs;  // said when 10 bit times or more
    } const cases[] = {
        {500, 0},
        {3000, 3000},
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
        EXPECT_EQ(events.back().gapUs, c.gapUs);
        EXPECT_EQ(bus->Counters().stretched, c.gapUs != 0 ? 1u : 0u);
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
    EXPECT_EQ(bus->Counters().givenUp, 0u) << "a datagram refused at the door is its sender's to count";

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

TEST_F(SeaTalkBusTest, AnUnpluggedAdapterGivesUpEveryDatagramItHadAndSaysSo) {
    SimulatedPortConfig config;
    config.noMarkSpace = true;
    config.vanishAfter = 2;  // the first run of bytes goes, then the device is gone
    Open(config);
    Submit(kAuto);
    Submit(kStatus);
    EXPECT_FALSE(bus->Service(events));
    EXPECT_EQ(bus->Failure().kind, SerialErrorKind::Io);
    EXPECT_EQ(Seen(Kind::GivenUp), (std::vector<std::string>{Hex(kAuto) + ": the port failed: Input/output error",
                                                             Hex(kStatus) + ": the port failed: Input/output error"}))
        << "the one in flight and the one waiting, each said";
    EXPECT_EQ(bus->Counters().givenUp, 2u);
    EXPECT_TRUE(bus->Quiet());
    std::string why;
    EXPECT_FALSE(bus->Submit(kAuto, why));
    EXPECT_EQ(why, "the port failed: Input/output error");
    EXPECT_FALSE(bus->Service(events));
    EXPECT_EQ(events.size(), 2u) << "a failed bus says nothing more";
}

// The port fails while a foreign datagram is half heard: its gap deadline
// passes with the port away, and a failed bus must not ask the loop to wake
// for it, or the loop would spin until the port comes back.
TEST_F(SeaTalkBusTest, AFailedBusAsksForNoWakeUp) {
    Open();
    const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    const std::vector<SeaTalkChar> chars = AsChars(depth);
    const std::uint64_t end = sim->InjectChars(sim->NowUs() + 1000, {chars[0], chars[1]});
    sim->AdvanceTo(end);
    ASSERT_TRUE(bus->Service(events)) << bus->Failure().message;
    ASSERT_TRUE(bus->WakeAtUs().has_value()) << "the gap that ends the half datagram";
    sim->Config("COM1").vanishAfter = 0;
    EXPECT_FALSE(bus->Service(events));
    EXPECT_FALSE(bus->WakeAtUs().has_value());
    sim->AdvanceTo(end + 1000000);
    EXPECT_FALSE(bus->WakeAtUs().has_value());
}

// A framing error that comes with a parity flag is counted as a parity
// error only, so the bus listens under the parity every clean character but
// a command byte passes: space, where the device holds it.
TEST_F(SeaTalkBusTest, ListensUnderSpaceParityWhereTheDeviceHoldsIt) {
    SimulatedPortConfig markSpace, oddEven, markDropped;
    oddEven.noMarkSpace = true;
    markDropped.dropsMarkSpace = true;
    struct Case {
        const char* what;
        SimulatedPortConfig config;
        Parity afterStart;
    } const cases[] = {
        {"mark and space", markSpace, Parity::Space},
        {"odd and even only", oddEven, Parity::Even},
        {"mark and space that do not hold", markDropped, Parity::Even},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Open(c.config);
        EXPECT_EQ(sim->Settings("COM1").parity, c.afterStart);
        EXPECT_TRUE(sim->Settings("COM1").parityCheck);
        Submit(kStatus);
        Run();
        EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kStatus)});
        if (c.afterStart == Parity::Space) {
            EXPECT_EQ(sim->Settings("COM1").parity, Parity::Space) << "and after a send";
        }
    }
}

// What the driver's counters make of a character (ParmrkDecoder.h) costs the
// whole datagram around it, wherever it falls; on our own echo it means our
// receiver failed, not the wire, so the datagram goes out whole and is not
// sent again.
TEST_F(SeaTalkBusTest, ACharacterTheReceiverCannotVouchForCostsItsDatagram) {
    const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
    for (const ReceivedChar::Kind flaw : {ReceivedChar::Kind::Overrun, ReceivedChar::Kind::Doubtful}) {
        const bool overrun = flaw == ReceivedChar::Kind::Overrun;
        for (std::size_t at = 0; at < depth.size(); ++at) {
            SCOPED_TRACE((overrun ? "overrun at " : "doubtful at ") + std::to_string(at));
            Fresh();
            Open({}, {}, true);
            flaws->flawAt = at;
            flaws->flaw = flaw;
            sim->InjectChars(sim->NowUs() + 1000, AsChars(depth));
            Run();
            EXPECT_TRUE(Seen(Kind::Received).empty());
            ASSERT_EQ(Seen(Kind::Dropped).size(), at == 0 ? 0u : 1u) << "what came before it is dropped";
            const BusCounters counters = bus->Counters();
            EXPECT_EQ(counters.overrunChars, overrun ? 1u : 0u);
            EXPECT_EQ(counters.doubtful, overrun ? 0u : 1u);
            EXPECT_EQ(counters.strayChars, depth.size() - at - 1) << "what came after it has no command byte";
        }
    }

    // The echo of the command byte comes back before the rest is written.
    Fresh();
    Open({}, {}, true);
    flaws->flawAt = 0;
    Submit(kAuto);
    Run();
    EXPECT_EQ(OnWire(), std::vector<std::string>{Hex(kAuto)}) << "whole, and not repeated";
    EXPECT_EQ(Seen(Kind::Unconfirmed),
              std::vector<std::string>{Hex(kAuto) + ": the echo of its byte 1 (86) was lost to an overrun in the "
                                                    "receiver, so it is not sent again"});
    EXPECT_EQ(bus->Counters().unconfirmed, 1u);
    EXPECT_EQ(bus->Counters().collisions, 0u);
}

// A device that hands its characters over in 16 ms batches, read by a loop
// that wakes up to 40 ms late, against datagrams sent back to back: none is
// cut short for it. Those really cut short still are.
TEST_F(SeaTalkBusTest, CharactersHandedOverLateNeverCutACleanDatagram) {
    const Bytes partial = {0x00, 0x02, 0x00};
    const Bytes rest = {0x64, 0x00};  // what would complete it, after idle
    for (const std::uint64_t batchUs : {std::uint64_t{0}, std::uint64_t{16000}}) {
        SCOPED_TRACE(batchUs);
        Fresh();
        SimulatedPortConfig config;
        config.receiveBatchUs = batchUs;
        Open(config);
        std::vector<std::string> sent;
        std::uint64_t at = sim->NowUs() + 1000;
        for (int i = 0; i < 300; ++i) {
            const Bytes datagram = {0x20, 0x01, static_cast<std::uint8_t>(i), 0x00};
            at = sim->InjectChars(at, AsChars(datagram));
            sent.push_back(Hex(datagram));
        }
        // Cut short by 150 ms of idle line, then the bytes that would have
        // completed it: strays.
        at = sim->InjectChars(at, AsChars(partial));
        sim->InjectChars(at + 150000, {{rest[0], false}, {rest[1], false}});
        RunLate(40000, 7);

        EXPECT_EQ(Seen(Kind::Received), sent);
        EXPECT_EQ(Seen(Kind::Dropped), std::vector<std::string>{Hex(partial) + ": cut short by an idle gap"});
        EXPECT_EQ(bus->Counters().strayChars, 2u);
    }
}

TEST_F(SeaTalkBusTest, ADatagramThatCannotGoOutInTimeIsGivenUpNeverSentLate) {
    BusOptions options;
    options.maxAgeUs = 500000;
    Open({}, options);
    // Another talker keeps the bus busy for a second; we wait for a gap.
    const std::uint64_t start = sim->NowUs() + 100;
    std::vector<SeaTalkChar> chatter;
    for (int i = 0; i < 430; ++i) chatter.push_back({0x20, i % 4 == 0});
    const std::uint64_t busyUntil = sim->InjectChars(start, chatter);
    sim->AdvanceTo(start + 1000);
    Submit(kAuto);
    sim->AdvanceTo(start + 300000);
    Submit(kStatus);  // waits behind the first, and expires on its own clock
    Run();

    EXPECT_TRUE(Seen(Kind::Sent).empty());
    EXPECT_TRUE(OnWire().empty()) << "nothing of ours went out late";
    std::vector<std::uint64_t> expiredAt;
    for (const BusEvent& event : events) {
        if (event.kind != Kind::Expired) continue;
        expiredAt.push_back(event.atUs);
        EXPECT_EQ(event.waitedUs, 500000u);
    }
    EXPECT_EQ(expiredAt, (std::vector<std::uint64_t>{start + 501000, start + 800000})) << "each at its own limit";
    EXPECT_LT(expiredAt.back(), busyUntil);
    EXPECT_EQ(bus->Counters().expired, 2u);
    EXPECT_TRUE(bus->Quiet());

    // Once the bus is free, a fresh one goes.
    sim->AdvanceTo(busyUntil + 10000);
    Submit(kAuto);
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(kAuto)});
}

// Idle inside a datagram is put down to its cause: the process stopped
// while its bytes went out, or a machine too slow to switch the parity.
TEST_F(SeaTalkBusTest, IdleInsideADatagramSaysWhetherTheProcessWasStopped) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        Fresh();
        int asked = 0;
        BusOptions options;
        // Stopped between the datagram's first and its last byte.
        options.takeStop = [&asked, stopped] { return ++asked == 2 && stopped; };
        SimulatedPortConfig slow;
        slow.settingsLatencyUs = 5000;
        Open(slow, options);
        Submit(kAuto);
        Run();
        ASSERT_EQ(Seen(Kind::Sent).size(), 1u);
        EXPECT_EQ(events.back().gapUs, 5000u);
        EXPECT_EQ(events.back().stoppedMeanwhile, stopped);
        EXPECT_EQ(asked, 2) << "asked as it began and when its last byte had gone";
    }
}

// Ctrl-Z waits from the look that finds the line idle to a datagram's last
// byte, so the bytes never go out on a verdict a stop has made stale; it
// is not held while the bus only listens, nor between looks at a line
// still busy.
TEST_F(SeaTalkBusTest, JobStopsAreHeldFromTheIdleVerdictToTheLastByteOnly) {
    SimulatedPortConfig markSpace, oddEven;
    oddEven.noMarkSpace = true;
    for (const SimulatedPortConfig& config : {markSpace, oddEven}) {
        SCOPED_TRACE(config.noMarkSpace ? "odd and even" : "mark and space");
        Fresh();
        RecordingJobStops stops{[this] { return sim->Chars().size(); }};
        BusOptions options;
        options.jobStops = &stops;
        Open(config, options);
        const Bytes depth = {0x00, 0x02, 0x00, 0x64, 0x00};
        sim->InjectChars(sim->NowUs() + 100, AsChars(depth));
        Run();
        EXPECT_EQ(stops.trace, "") << "listening holds nothing";
        // Just after the depth: the first look finds the line not idle yet.
        Submit(kAuto);
        Submit(kStatus);
        Run();
        EXPECT_EQ(Seen(Kind::Sent), (std::vector<std::string>{Hex(kAuto), Hex(kStatus)}));
        EXPECT_EQ(stops.trace, "hold 0, release 0, hold 0, release 4, hold 4, release 4, hold 4, release 13");
    }
}

// The adapter back after it was pulled out, opened as a new device: the
// bus goes on there with its counters. What was going out and what waited
// when the port failed were given up then, each said, and are never sent
// again, from its start or its middle.
TEST_F(SeaTalkBusTest, RestartGoesOnOnTheNewDeviceAndNeverResendsWhatTheFailureGaveUp) {
    SimulatedPortConfig config;
    config.noMarkSpace = true;
    config.vanishAfter = 2;
    Open(config);
    Submit(kAuto);
    Submit(kStatus);
    EXPECT_FALSE(bus->Service(events));
    EXPECT_EQ(Seen(Kind::GivenUp).size(), 2u);
    port.reset();  // let go, as the gateway lets the pulled adapter go
    sim->AddPort("COM2", {});
    port = std::make_unique<CSeaTalkPort>(*sim, sim->Clock(), nullptr);
    ASSERT_EQ(port->OpenPort("COM2"), 1);
    events.clear();
    ASSERT_TRUE(bus->Restart(*port->Device(), events)) << bus->Failure().message;
    EXPECT_TRUE(events.empty());
    const Bytes fresh = {0x86, 0x11, 0x02, 0xFD};
    Submit(fresh);
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{Hex(fresh)});
    EXPECT_EQ(bus->Counters().givenUp, 2u);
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
    EXPECT_EQ(Seen(Kind::GivenUp), std::vector<std::string>{Hex(kAuto) + ": the port went away before it was whole"});
    Run();
    EXPECT_EQ(Seen(Kind::Sent), std::vector<std::string>{}) << "sent again after its port was replaced";
}

TEST(BusCounters, OneLineForSigusr1AndExit) {
    BusCounters counters;
    counters.received = 12;
    counters.sent = 3;
    counters.expired = 4;
    counters.collisions = 2;
    counters.stretched = 1;
    counters.overrunChars = 5;
    EXPECT_EQ(FormatCounters(counters),
              "received 12, sent 3, given up 0, expired 4, unconfirmed 0, dropped 0, collisions 2, sent with a gap 1, "
              "stray characters 0, framing errors 0, breaks 0, characters around an overrun 5, doubtful characters 0");
}

}  // namespace
}  // namespace vantrell
