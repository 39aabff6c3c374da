// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "SeaTalkLine.h"
#include "SeaTalkWire.h"
#include "SimulatedSerial.h"

namespace vantrell {
namespace {

// 11 / 4800 s is 2291.7 µs, rounded up to 2292.
constexpr std::uint64_t kFrameUs = 2292;  // 11 bits at 4800 baud
// 1 / 4800 s is 208.3 µs.
constexpr std::uint64_t kBitUs = 209;     // rounded up

class SimulatedReceive : public testing::Test {
protected:
    // Opens COM1 through the simulator directly, with no port object, at even parity, and starts
    // the clock at one second.
    SimulatedReceive() {
        sim.AddPort("COM1");
        device = sim.Open("COM1", OpenOptions{}).device;
        line = SeaTalkOpenLine();
        SetParity(Parity::Even);
        sim.AdvanceTo(1000000);
    }

    void SetParity(Parity parity) {
        line.parity = parity;
        ASSERT_TRUE(device->ApplySettings(line));
    }

    // Reads in batches of four until a batch comes back short. When exactly four are waiting, one
    // more call returns zero and ends the loop.
    std::vector<ReceivedChar> Heard() {
        std::vector<ReceivedChar> all;
        ReceivedChar batch[4];
        std::size_t count = 0;
        do {
            EXPECT_TRUE(device->Receive(batch, 4, count));
            all.insert(all.end(), batch, batch + count);
        } while (count == 4);
        return all;
    }

    SimulatedSerial sim;
    std::unique_ptr<SerialDevice> device;
    LineSettings line;
};

TEST_F(SimulatedReceive, TheParityCheckGivesTheNinthBitUnderEveryParity) {
    const SeaTalkChar chars[] = {{0x86, true}, {0x86, false}, {0x00, true}, {0x00, false}, {0xFF, true}, {0x11, false}};
    for (Parity parity : {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
        SetParity(parity);
        for (const SeaTalkChar& ch : chars) {
            SCOPED_TRACE(testing::Message() << "parity " << static_cast<int>(parity) << ", byte " << int{ch.value}
                                            << (ch.command ? " with" : " without") << " the command bit");
            // InjectChar returns the time its stop bit ends. Advancing to it makes the character
            // heard, with atUs at that same time.
            sim.AdvanceTo(sim.InjectChar(sim.NowUs(), ch));
            const std::vector<ReceivedChar> heard = Heard();
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].kind, ReceivedChar::Kind::Data);
            EXPECT_EQ(heard[0].value, ch.value);
            EXPECT_EQ(heard[0].parity, parity);
            EXPECT_EQ(heard[0].atUs, sim.NowUs());
            // The value and the parity error, together with the parity setting, give back the
            // command bit under Mark and Space as well as Odd and Even.
            EXPECT_EQ(NinthBit(heard[0].value, heard[0].parityError, heard[0].parity), ch.command);
        }
    }
}

TEST_F(SimulatedReceive, OwnBytesComeBackWithoutAParityError) {
    for (Parity parity : {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
        SetParity(parity);
        const std::uint8_t bytes[] = {0x84, 0x06, 0x2D};
        // Bytes this device writes itself are heard back, with no parity error under each parity.
        ASSERT_TRUE(device->WriteBytes(bytes, 3));
        sim.AdvanceTo(sim.NowUs() + 3 * kFrameUs);
        const std::vector<ReceivedChar> heard = Heard();
        ASSERT_EQ(heard.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(heard[i].value, bytes[i]);
            EXPECT_FALSE(heard[i].parityError);
        }
    }
}

TEST_F(SimulatedReceive, FramingErrorsBreaksAndCharactersStillArriving) {
    Frame badStop = EncodeFrame(0x5A, Parity::Even);
    badStop.back() = false;
    std::uint64_t at = sim.NowUs();
    sim.InjectFrame(at, badStop);
    // The gap after the bad frame is 20 bit times: 2292 + 20 × 209 = 6472 µs after it started.
    at += kFrameUs + 20 * kBitUs;
    sim.InjectFrame(at, Frame(30, false));  // held low for 30 bit times
    // The break lasts 30 × 209 = 6270 µs, so starting the character 40 bit times in leaves ten
    // idle bits before it.
    at += 40 * kBitUs;
    const std::uint64_t lastEnd = sim.InjectChar(at, {0x86, true});

    // One microsecond before the last stop bit ends, only the framing error and the break have
    // been heard.
    sim.AdvanceTo(lastEnd - 1);
    const std::vector<ReceivedChar> early = Heard();
    ASSERT_EQ(early.size(), 2u) << "a character is heard once its stop bit has ended";
    EXPECT_EQ(early[0].kind, ReceivedChar::Kind::FramingError);
    EXPECT_EQ(early[0].value, 0x5A);
    EXPECT_EQ(early[1].kind, ReceivedChar::Kind::Break) << "one break, however long";
    // NextHeardUs gives the time the next character will be heard, and is empty once nothing is
    // left.
    EXPECT_EQ(sim.NextHeardUs(), lastEnd);

    sim.AdvanceTo(lastEnd);
    const std::vector<ReceivedChar> late = Heard();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].value, 0x86);
    EXPECT_FALSE(sim.NextHeardUs());
}

TEST_F(SimulatedReceive, OverlappingTalkersAreTheWiredAndOfTheirFrames) {
    SetParity(Parity::Mark);
    // A foreign 0x0F starting with our 0xFF pulls the high bits low.
    sim.CollideWithWrite(0, {0x0F, true}, 0);
    // One starting three bits ahead of ours is what the receiver locks on to.
    sim.CollideWithWrite(1, {0x00, true}, -3);
    ASSERT_TRUE(device->WriteByte(0xFF));
    // The pause puts 20 idle bit times between the two colliding writes.
    sim.AdvanceTo(sim.NowUs() + kFrameUs + 20 * kBitUs);
    ASSERT_TRUE(device->WriteByte(0xFF));
    sim.AdvanceTo(sim.NowUs() + 2 * kFrameUs);
    const std::vector<ReceivedChar> heard = Heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].value, 0x0F);
    // Its eight zero data bits cover our start and first five bits; our
    // last bits fall in its parity and stop bits, which are high anyway.
    EXPECT_EQ(heard[1].value, 0x00);
}

TEST_F(SimulatedReceive, LineStateSeesStartBitsUnlessBlind) {
    // The injected character starts 500 µs ahead of now.
    const std::uint64_t start = sim.NowUs() + 500;
    const std::uint64_t end = sim.InjectChar(start, {0x20, true});
    for (bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "blind" : "sees start bits");
        sim.Config("COM1").blindToStartBits = blind;
        LineState state;
        ASSERT_TRUE(device->QueryLine(state));
        // Only the first pass finds the clock before start. It then advances 100 µs into the
        // character, so the second pass queries at that same moment.
        if (sim.NowUs() < start) {
            EXPECT_FALSE(state.busy);
            sim.AdvanceTo(start + 100);
            ASSERT_TRUE(device->QueryLine(state));
        }
        // busy shows the start bit only when the port is not blind to it.
        EXPECT_EQ(state.busy, !blind);
        EXPECT_LT(state.idleSinceUs, start);
    }
    sim.AdvanceTo(end + 10);
    for (bool blind : {false, true}) {
        sim.Config("COM1").blindToStartBits = blind;
        LineState after;
        ASSERT_TRUE(device->QueryLine(after));
        // Ten microseconds after the stop bit the line is idle, blind or not.
        EXPECT_FALSE(after.busy);
        // Blind, a character that began since could still be on its way.
        EXPECT_EQ(after.idleSinceUs, blind ? end + kFrameUs : end);
    }
}

TEST_F(SimulatedReceive, DiscardDropsOnlyWhatHasNotBegun) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(device->WriteBytes(bytes, 4));
    ASSERT_EQ(sim.Wire().size(), 4u);
    EXPECT_EQ(sim.Wire()[1].startUs, sim.Wire()[0].endUs) << "one write goes out back to back";
    // One microsecond into the second byte, the first is done and the second is shifting out, so
    // discarding leaves two of the four.
    sim.AdvanceTo(sim.Wire()[1].startUs + 1);
    ASSERT_TRUE(device->DiscardOutput());
    EXPECT_EQ(sim.Wire().size(), 2u) << "the byte shifting out finishes";

    sim.Config("COM1").cannotDiscard = true;
    EXPECT_FALSE(device->DiscardOutput());
    EXPECT_EQ(device->LastError().kind, SerialErrorKind::Unsupported);
}

}  // namespace
}  // namespace vantrell
