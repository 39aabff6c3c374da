// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated serial backend and clock, for tests and benchmarks.
//
// Every call a port makes is recorded with its time on a simulated clock,
// and the line is modelled: each byte written becomes the frame a UART
// would send with the parity in force at that moment, queued behind the
// frame before it. Tests read the bus back as 9-bit SeaTalk characters.
// Pauses advance the simulated clock instead of waiting, so a test of a
// thousand bytes runs in microseconds.
//
// Ports keep their settings across close and reopen, like real devices,
// and a port is held by at most one open device at a time.
//
// The line is a shared SeaTalk wire: besides our own frames, tests put
// foreign talkers' frames on it (characters, framing errors, breaks, a
// character that collides with one of ours). The level of the wire is the
// wired AND of every frame on it, as on the real bus, where any talker can
// pull the line low. Every open device hears the wire through a modelled
// UART receiver: it waits for a falling edge, samples each bit in its
// middle at its own baud rate, and checks the parity bit against the parity
// in force at that moment. So a device hears its own bytes back, and two
// talkers that overlap come out as whatever a UART would make of the mix.
// Receiving and line state follow the simulated clock: a character is heard
// once its stop bit has ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SeaTalkWire.h"
#include "SerialDevice.h"
#include "Sleeper.h"

namespace vantrell {

// How a simulated port misbehaves. The default is a healthy UART.
struct SimulatedPortConfig {
    SerialErrorKind openError = SerialErrorKind::None;  // the open fails so
    bool dropsParity = false;      // like a UART without parity: settings with parity do not hold
    bool refusesSettings = false;  // every settings change is refused
    bool refusesTimeouts = false;
    int failWriteAt = -1;          // the write with this index (from 0) fails
    int vanishAfter = -1;          // after this many writes the device is gone (EIO)
    bool neverEmpties = false;     // the transmitter never reports empty
    bool console = false;          // the kernel's console: opens only when the options allow it
    bool noMarkSpace = false;      // the device cannot hold mark or space parity, and says so
    bool dropsMarkSpace = false;   // it says it can, but applying them does not hold
    bool deaf = false;             // the receive line is not wired: nothing is heard
    // QueryLine cannot see a start bit, like a Linux driver: it never says
    // busy, and dates the idle line a character time after the last
    // character ended.
    bool blindToStartBits = false;
    bool cannotDiscard = false;    // DiscardOutput is not supported
    std::uint64_t settingsLatencyUs = 0;  // each ApplySettings takes this long
    // What is heard reaches Receive in batches, as a USB adapter's packets
    // do: a character can be taken from the first multiple of this many
    // microseconds at or after its stop bit, and ReceiveDelayUs says so.
    // Its time is still exact. 0: at once.
    std::uint64_t receiveBatchUs = 0;
};

struct SimulatedOp {
    std::string what;   // "ReadSettings", "Sleep 10", "WriteByte 86", ...
    std::uint64_t atUs = 0;
    bool ok = true;
};

struct WireFrame {
    std::uint64_t startUs = 0;
    std::uint64_t endUs = 0;
    Frame bits;
    std::uint32_t baud = 0;
};

class SimulatedSerial final : public SerialBackend {
public:
    SimulatedSerial();
    ~SimulatedSerial() override;

    // Adds a port the backend can open by name ("COM1", or a path).
    void AddPort(const std::string& name, SimulatedPortConfig config = {});
    SimulatedPortConfig& Config(const std::string& name);

    OpenResult Open(const std::string& name, const OpenOptions& options) override;

    // The simulated clock: pauses asked of it advance the time at once.
    Sleeper& Clock();
    // The same clock, read.
    MonotonicClock& Time();
    std::uint64_t NowUs() const { return m_nowUs; }
    // Moves the clock on; it never goes back.
    void AdvanceTo(std::uint64_t us);
    std::vector<std::uint32_t> Sleeps() const;

    // Foreign talkers, at SeaTalk's 4800 baud. None may start before now.
    // A frame of any bits from atUs: a framing error is a frame whose last
    // bit is 0, a break a run of 0 bits longer than a character.
    void InjectFrame(std::uint64_t atUs, Frame bits);
    // One 9-bit character; returns when its stop bit ends.
    std::uint64_t InjectChar(std::uint64_t atUs, SeaTalkChar ch);
    // Characters one after another from atUs with gapBits idle bit times
    // between them; returns when the last one ends.
    std::uint64_t InjectChars(std::uint64_t atUs, const std::vector<SeaTalkChar>& chars, std::uint32_t gapBits = 0);
    // When our frame number wireIndex (its index in Wire()) goes on the
    // line, a foreign talker starts ch offsetBits bit times after its start
    // bit (before it, when negative).
    void CollideWithWrite(std::size_t wireIndex, SeaTalkChar ch, int offsetBits = 0);
    // When the next character an open device will hear can be received, if
    // one is on its way; a test's stand-in for the event loop's "port
    // readable".
    std::optional<std::uint64_t> NextHeardUs() const;

    const std::vector<SimulatedOp>& Ops() const { return m_ops; }
    // The names of the recorded operations, for order checks.
    std::vector<std::string> Trace() const;
    void ClearOps() { m_ops.clear(); }

    const std::vector<WireFrame>& Wire() const { return m_wire; }
    // The wire decoded into 9-bit characters. A frame sent without parity
    // carries no ninth bit: it is left out, and UndecodedFrames() counts it.
    std::vector<SeaTalkChar> Chars() const;
    std::size_t UndecodedFrames() const;
    // Settings changes that landed while a frame was still on the line.
    std::size_t ChangesWhileBusy() const { return m_changesWhileBusy; }

    bool IsHeld(const std::string& name) const;
    const LineSettings& Settings(const std::string& name) const;
    const Timeouts& TimeoutsOf(const std::string& name) const;
    std::uint32_t EventMask(const std::string& name) const;

private:
    class Device;
    class ClockImpl;
    class TimeImpl;
    struct Collision {
        std::size_t wireIndex = 0;
        SeaTalkChar ch;
        int offsetBits = 0;
    };
    struct Port {
        SimulatedPortConfig config;
        LineSettings settings;
        Timeouts timeouts;
        std::uint32_t eventMask = 0;
        bool held = false;
        int writes = 0;
    };

    void Record(std::string what, bool ok = true);
    Port& PortNamed(const std::string& name);
    const Port& PortNamed(const std::string& name) const;

    // The wire's level at t: low when any frame has a 0 bit there.
    bool LineLowAt(std::uint64_t t) const;
    // The first moment from t on at which the line is low, or high.
    std::optional<std::uint64_t> NextLowFrom(std::uint64_t t) const;
    std::uint64_t NextHighFrom(std::uint64_t t) const;
    void PutOnWire(std::uint8_t byte, const LineSettings& settings);

    std::map<std::string, Port> m_ports;
    std::vector<SimulatedOp> m_ops;
    std::vector<WireFrame> m_wire;      // ours
    std::vector<WireFrame> m_foreign;   // everyone else's
    std::vector<Collision> m_collisions;
    std::vector<const Device*> m_open;  // the devices that hear the wire
    std::uint64_t m_nowUs = 0;
    std::uint64_t m_lineBusyUntilUs = 0;
    std::size_t m_changesWhileBusy = 0;
    std::unique_ptr<ClockImpl> m_clock;
    std::unique_ptr<TimeImpl> m_time;
};

}  // namespace vantrell
