// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's side of the SeaTalk bus: it talks as SeaTalk devices do,
// and hears everyone else.
//
// Principles of operation
//
// SeaTalk has no master. A device may talk once the line has been idle for
// 10 bit times (2.08 ms at 4800 baud); lower-priority talkers wait longer.
// The gateway is one of those: each datagram waits for the line to be idle
// for 10 bit times plus a random wait of up to 10 more, so the instruments
// go first and two gateways that waited for the same gap do not start
// together. Then its bytes go out back to back, with no idle between them
// that would let another device start in the middle:
//
//   - where the device can hold mark and space parity (and applying them
//     reads back), the command byte goes with mark parity, then, once it
//     has left the transmitter, the rest in one write with space parity;
//   - otherwise each byte needs odd or even parity so that its parity bit
//     is its ninth bit, and runs of bytes that need the same parity go in
//     one write each.
//
// A parity change is applied only once the transmitter is empty, so it
// never lands on a byte still going out.
//
// Every talker hears its own bytes on the shared wire. Each one that comes
// back different (in value, or failing the parity check: its ninth bit
// changed), or any character heard before our byte could be (a foreign
// start bit ahead of ours), is a collision: the rest of the datagram is
// thrown away at once, and it tries again after the line has been idle for
// 10 bit times plus a random back-off of 1 to 2^n character times after
// the n-th failure. After 5 tries it is given up. A datagram whose echo
// does not come back at all (a receive line that is not wired, a receiver
// that stopped), or comes back unreadable (characters lost to an overrun
// in our own receiver, which says nothing of the wire: the datagram still
// goes out whole), is not repeated: it may well be on the bus already, and
// a second "+10" keystroke would turn the boat another 10 degrees. It is
// reported Unconfirmed with a reason that says so. In tx-only mode, for
// interfaces without a receive line, nothing is heard and nothing is
// checked: the gateway waits for its own bytes to leave, then for the idle
// time, then sends the next.
//
// What waits is bounded twice: at most queueLimit datagrams, and none
// older than maxAge after it was submitted. A datagram that could not go
// out in time (a busy bus, collisions, a machine that stood still) is given
// up with a message, never sent late: a "+10" keystroke a minute old turns
// a boat that the helmsman has long steered by hand.
//
// Listening. Everything heard while the gateway is not sending goes to a
// DatagramAssembler; what it completes or drops is reported. Only clean
// characters are trusted (SerialDevice.h, ParmrkDecoder.h). The driver
// flags a character that fails its parity check, which for SeaTalk is
// normal traffic (the ninth bit), and counts one that also has a framing
// error as a parity error only, so a framing error hides behind a parity
// flag. Where the device holds mark and space parity, the gateway
// therefore listens under space parity: every clean character but a
// datagram's command byte passes the check, and a framing error on any of
// them is counted as one. It sends with mark and space as well (below), so
// space is what stays in force after each datagram. With odd and even
// parity only, about half the bytes fail the check whatever their value,
// and a framing error on those cannot be seen.
//
// A device whose characters come late (a FIFO, a USB adapter's 16 ms
// packets, a machine that did not run the gateway for a while) tells how
// late at most (SerialDevice::ReceiveDelayUs). The bus then takes the line
// as idle, and an echo as missing, only up to what it is sure to have
// heard: the moment a Service last found the device with nothing more to
// give, less that delay. A late read never cuts a datagram short.
//
// Driving it
//
// The bus is a state machine an event loop drives; it waits for nothing
// itself except, between two writes of one datagram, for the transmitter
// to empty (at most the line time of the bytes just written, a few ms).
//
//   SerialDevice& device = *port.Device();   // a CSeaTalkPort, opened
//   SeaTalkBus bus(device, SystemClock(), random, options);
//   if (!bus.Start()) fail(bus.Failure());
//   loop:
//     poll(device.ReceiveHandle(), stdin, sockets; timeout = WakeAtUs() - now)
//     for each sentence read: bus.Submit(datagram, why) (or refuse with why)
//     if (!bus.Service(events)) fail(bus.Failure());
//     for each event: print it (Received, Dropped, Sent, Refused)
//
// Service is cheap when nothing is due; calling it after every wake-up,
// whatever woke the loop, is the intended use. A program that wants to end
// once its input is done waits until Quiet().
//
// Errors: Submit refuses with a reason (queue full, not a datagram); that
// is for the person who sent it. A device failure (an unplugged adapter, a
// transmitter that never empties, a port that cannot hold odd or even
// parity) stops the bus: Service returns false from then on, Failure()
// says why, and the datagram in flight and every one still waiting are
// each reported GivenUp and counted, so that nothing queued is lost
// without a word. Restart takes the device that was opened in its place.
//
// One thread; the device and clock are the caller's and must outlive the
// bus. No signals are touched: job-control stops are held through
// BusOptions::jobStops while a datagram waits for the idle line and goes
// out, and whether the process was stopped meanwhile is asked of
// BusOptions::takeStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DatagramAssembler.h"
#include "SerialDevice.h"
#include "Sleeper.h"

namespace vantrell {

class JobStopHolder;
class RandomSource;

struct BusOptions {
    // No receive line: send without listening or checking echoes.
    bool txOnly = false;
    // Datagrams waiting to go out, beyond which Submit refuses.
    std::size_t queueLimit = 32;
    // How long a datagram may wait for the bus after Submit; one that has
    // not begun to go out by then is given up (Expired).
    std::uint64_t maxAgeUs = 1000000;
    // Tries per datagram before it is given up.
    unsigned maxTries = 5;
    // The line must be idle this long before we talk...
    std::uint32_t idleBits = 10;
    // ...plus a random wait below this, drawn for each datagram.
    std::uint32_t randomWaitBits = 10;
    // How late an echo may come after its byte's line time, beyond the
    // device's receive delay. A datagram whose echo is later is not
    // repeated (Unconfirmed).
    std::uint64_t echoLatencyUs = 50000;
    // How the listener cuts datagrams short (its idle gap bound).
    DatagramAssembler::Options assembly;
    // Whether the process was stopped (SIGSTOP, which nothing holds off)
    // since this was last asked: asked as a datagram starts to go out and
    // when its last byte has, so that idle inside it is put down to the
    // right cause. None: never.
    std::function<bool()> takeStop;
    // Held while a datagram waits for the idle line (each look at it) and
    // goes out, from the look that finds the line idle to the last byte,
    // and only then: a Ctrl-Z that comes meanwhile stops the program once
    // the datagram is whole, one that comes at any other time (listening,
    // waiting for an echo) at once. Null: none held.
    JobStopHolder* jobStops = nullptr;
};

struct BusEvent {
    enum class Kind {
        Received,     // a foreign datagram heard whole
        Dropped,      // a foreign datagram heard only in part (reason says how)
        Sent,         // one of ours went out whole (and came back whole, when listening)
        GivenUp,      // one of ours not sent (reason says why), or not whole: collisions,
                      // the port failed, the gateway stopping
        Expired,      // one of ours waited past maxAge and was not sent
        Unconfirmed,  // one of ours went out, but its echo did not come back readable:
                      // it may well be on the bus, and is not repeated (reason says why)
    };
    Kind kind = Kind::Received;
    std::vector<std::uint8_t> datagram;  // Dropped: what was heard of it
    std::string reason;
    DropReason dropReason = DropReason::CutByCommandByte;  // Dropped: why
    std::uint64_t atUs = 0;
    // Sent: the longest idle between two of its bytes, when 10 bit times
    // or more (a strict listener drops it); 0 otherwise.
    std::uint64_t gapUs = 0;
    bool stoppedMeanwhile = false;  // Sent with a gap: the process was stopped while it went out
    std::uint64_t waitedUs = 0;     // Expired: how long it waited
};

struct BusCounters {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::uint64_t givenUp = 0;      // ours, not sent: tries used up, the port failed, a stop
    std::uint64_t expired = 0;      // ours, not sent within maxAge
    std::uint64_t unconfirmed = 0;  // ours, sent but the echo did not come back readable
    std::uint64_t dropped = 0;
    std::uint64_t collisions = 0;
    std::uint64_t stretched = 0;  // ours, sent with 10 bit times of idle or more inside
    std::uint64_t strayChars = 0;
    std::uint64_t framingErrors = 0;
    std::uint64_t breaks = 0;
    std::uint64_t overrunChars = 0;  // heard around characters lost to an overrun
    std::uint64_t doubtful = 0;
};

// "received 12, sent 3, given up 0, ...", on one line.
std::string FormatCounters(const BusCounters& counters);

class SeaTalkBus {
public:
    SeaTalkBus(SerialDevice& device, MonotonicClock& clock, RandomSource& random, BusOptions options = {});

    SeaTalkBus(const SeaTalkBus&) = delete;
    SeaTalkBus& operator=(const SeaTalkBus&) = delete;

    // Makes the device ready: transmit-empty events selected, parity
    // checking on, odd or even parity in force so that what is heard has
    // a ninth bit. Without txOnly the device must be able to receive.
    // False, with Failure() saying why, when it cannot.
    bool Start();

    // Queues datagram to go out; its age counts from now. False, with why,
    // when the queue is full, the bus has failed, or datagram is not one
    // by the length rule (counted by the caller, whose sentence it was).
    bool Submit(std::vector<std::uint8_t> datagram, std::string& why);

    // Does whatever is due now: takes what the device heard (echoes or
    // foreign characters), cuts short a foreign datagram whose gap ran
    // out, gives up what waited too long, starts or continues sending.
    // Appends what happened to events, in order. False once the device
    // has failed.
    bool Service(std::vector<BusEvent>& events);

    // When Service has something to do next even if the device hears
    // nothing: the end of an idle wait, an echo's deadline, a foreign
    // datagram's gap bound, a datagram's age limit. Nothing when only a
    // received character or a Submit can make something happen. Valid
    // after Service.
    std::optional<std::uint64_t> WakeAtUs() const;

    // Puts device in the place of the one the bus had (opened again after
    // an adapter was pulled out), and starts on it as Start does, the
    // failure forgotten. A datagram that was going out is given up, onto
    // events; the counters, and the datagrams waiting in the queue, are
    // kept (a failure has given those up already). A foreign datagram
    // heard in part before is dropped as cut by an idle gap. device must
    // outlive the bus, or the next Restart. False, with Failure() saying
    // why, as Start.
    bool Restart(SerialDevice& device, std::vector<BusEvent>& events);

    // Gives up every datagram still waiting for its turn, for a gateway
    // that is stopping; one already going out is left to finish, so no
    // listener gets half of it. Returns how many were given up (counted).
    std::size_t DropWaiting();

    // Nothing queued and nothing in flight.
    bool Quiet() const { return m_queue.empty(); }
    std::size_t Queued() const { return m_queue.size(); }
    bool QueueFull() const { return m_queue.size() >= m_options.queueLimit; }

    BusCounters Counters() const;
    const SerialError& Failure() const { return m_failure; }

private:
    // Bytes [begin, end) of the datagram go out in one write with parity.
    struct Group {
        std::size_t begin = 0;
        std::size_t end = 0;
        Parity parity = Parity::None;
    };
    struct Pending {
        std::vector<std::uint8_t> bytes;
        unsigned tries = 0;
        std::uint64_t submittedUs = 0;
    };
    enum class Phase { Idle, Waiting, Sending };

    bool Listening() const { return !m_options.txOnly; }
    std::uint64_t BitsUs(std::uint64_t bits) const;
    std::vector<Group> PlanGroups(const std::vector<std::uint8_t>& bytes) const;

    bool Drain(std::vector<BusEvent>& events);
    void Heard(const ReceivedChar& ch, std::vector<BusEvent>& events);
    void Expire(std::uint64_t now, std::vector<BusEvent>& events);
    bool TooOld(const Pending& pending, std::uint64_t now) const;
    void Advance(std::vector<BusEvent>& events);
    bool WaitForIdleLine(std::uint64_t now, std::vector<BusEvent>& events);
    void Send(std::vector<BusEvent>& events);
    bool SetParity(Parity parity);
    bool ApplyLine(const LineSettings& wanted);
    bool WaitTransmitterEmpty(std::size_t bytesInFlight);
    void Succeed(std::vector<BusEvent>& events);
    void FailTry(const std::string& reason, std::vector<BusEvent>& events);
    void GiveUp(BusEvent::Kind kind, const std::string& reason, std::vector<BusEvent>& events);
    void Collide(const std::string& reason, std::vector<BusEvent>& events);
    bool TakeStop() const { return m_options.takeStop && m_options.takeStop(); }
    void FailDevice(std::vector<BusEvent>& events);
    void Report(const std::optional<Assembled>& assembled, std::vector<BusEvent>& events);

    SerialDevice* m_device;  // never null; another one after Restart
    MonotonicClock& m_clock;
    RandomSource& m_random;
    BusOptions m_options;
    DatagramAssembler m_assembler;

    LineSettings m_line;      // as applied; parity is the one in force
    bool m_started = false;
    bool m_failed = false;
    SerialError m_failure;
    bool m_markSpace = false;  // the device holds mark and space parity
    std::uint64_t m_delayUs = 0;  // how late the device hands characters over, at most
    // Every character whose stop bit ended before this has been taken in.
    std::uint64_t m_heardAllBeforeUs = 0;

    std::deque<Pending> m_queue;  // the front one is the one being sent
    Phase m_phase = Phase::Idle;
    std::uint64_t m_waitUs = 0;      // the front one's wait on top of the idle time
    std::size_t m_written = 0;       // bytes of the front one written in this try
    std::size_t m_echoed = 0;        // of those, echoes that came back right
    std::uint64_t m_echoDeadlineUs = 0;
    std::uint64_t m_lastTxEndUs = 0;  // tx-only: when our last byte left
    std::uint64_t m_longestGapUs = 0;  // the longest idle between two writes of this try
    bool m_stoppedMeanwhile = false;   // the process was stopped while this try went out
    std::string m_unconfirmed;         // why this try's echo cannot vouch for it; empty while it can
    std::optional<std::uint64_t> m_wakeUs;

    BusCounters m_counters;  // what is ours; the assembler counts the rest
};

}  // namespace vantrell
