// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeaTalkBus.h"

#include <algorithm>
#include <cstdio>

#include "Datagram.h"
#include "DatagramText.h"
#include "ProgramSignals.h"
#include "Random.h"
#include "SeaTalkPort.h"
#include "SeaTalkWire.h"

namespace vantrell {

namespace {

constexpr std::uint64_t kCharBits = 11;
// Receive in batches of this many; a read never waits, so a small batch
// costs only another call.
constexpr std::size_t kReceiveBatch = 64;
// What one Service takes in at most: more than the driver holds.
constexpr int kMaxBatches = 64;

HeardChar::Kind HeardKind(ReceivedChar::Kind kind) {
    switch (kind) {
        case ReceivedChar::Kind::FramingError:
            return HeardChar::Kind::FramingError;
        case ReceivedChar::Kind::Break:
            return HeardChar::Kind::Break;
        case ReceivedChar::Kind::Overrun:
            return HeardChar::Kind::Overrun;
        case ReceivedChar::Kind::Doubtful:
            return HeardChar::Kind::Doubtful;
        case ReceivedChar::Kind::Data:
            break;
    }
    return HeardChar::Kind::Char;
}

}  // namespace

std::string FormatCounters(const BusCounters& c) {
    const std::pair<const char*, std::uint64_t> fields[] = {
        {"received", c.received},
        {"sent", c.sent},
        {"given up", c.givenUp},
        {"expired", c.expired},
        {"unconfirmed", c.unconfirmed},
        {"dropped", c.dropped},
        {"collisions", c.collisions},
        {"sent with a gap", c.stretched},
        {"stray characters", c.strayChars},
        {"framing errors", c.framingErrors},
        {"breaks", c.breaks},
        {"characters around an overrun", c.overrunChars},
        {"doubtful characters", c.doubtful},
    };
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += ", ";
        text += name;
        text += ' ';
        text += std::to_string(value);
    }
    return text;
}

SeaTalkBus::SeaTalkBus(SerialDevice& device, MonotonicClock& clock, RandomSource& random, BusOptions options)
    : m_device(&device), m_clock(clock), m_random(random), m_options(options), m_assembler(options.assembly) {}

std::uint64_t SeaTalkBus::BitsUs(std::uint64_t bits) const { return (bits * 1000000 + kSeaTalkBaud - 1) / kSeaTalkBaud; }

bool SeaTalkBus::Start() {
    auto fail = [this](SerialError error) {
        m_failed = true;
        m_failure = std::move(error);
        return false;
    };
    if (Listening() && !m_device->CanReceive()) {
        return fail({SerialErrorKind::Unsupported, 0,
                     "the port cannot listen to the bus (for an interface without a receive line, use --tx-only)"});
    }
    if (!m_device->ReadSettings(m_line)) return fail(m_device->LastError());
    if (!m_device->SelectEvents(kEventTxEmpty)) return fail(m_device->LastError());
    // What is heard has a ninth bit only under a parity. Space, where the
    // device holds it, is the one every clean character but a command byte
    // passes, so that a framing error cannot hide behind a parity flag;
    // otherwise odd or even, whichever is in force.
    LineSettings wanted = m_line;
    wanted.parityCheck = true;
    m_markSpace = m_device->SupportsMarkSpaceParity();
    if (m_markSpace) {
        wanted.parity = Parity::Space;
        if (!ApplyLine(wanted)) {
            if (m_device->LastError().kind != SerialErrorKind::Unsupported) return fail(m_device->LastError());
            m_markSpace = false;  // CMSPAR that does not hold: odd and even from now on
        }
    }
    if (!m_markSpace) {
        wanted = m_line;
        wanted.parityCheck = true;
        if (wanted.parity != Parity::Odd && wanted.parity != Parity::Even) wanted.parity = Parity::Even;
        if (!ApplyLine(wanted)) return fail(m_device->LastError());
    }
    m_delayUs = Listening() ? m_device->ReceiveDelayUs() : 0;
    m_lastTxEndUs = m_clock.NowUs();
    m_started = true;
    return true;
}

bool SeaTalkBus::Restart(SerialDevice& device, std::vector<BusEvent>& events) {
    // Its bytes went out on the old device, if at all: never again from
    // the start, which could give a listener a datagram twice.
    if (m_phase == Phase::Sending && !m_queue.empty()) {
        GiveUp(BusEvent::Kind::GivenUp, "the port went away before it was whole", events);
    }
    m_device = &device;
    m_started = false;
    m_failed = false;
    m_failure = {};
    m_phase = Phase::Idle;
    m_written = 0;
    m_echoed = 0;
    m_longestGapUs = 0;
    m_wakeUs.reset();
    return Start();
}

bool SeaTalkBus::Submit(std::vector<std::uint8_t> datagram, std::string& why) {
    if (m_failed || !m_started) {
        why = m_failed ? "the port failed: " + m_failure.message : "the bus is not started";
    } else if (!IsWholeDatagram(datagram.data(), datagram.size())) {
        why = "not a valid datagram";
    } else if (QueueFull()) {
        why = "the transmit queue is full (" + std::to_string(m_options.queueLimit) + " datagrams waiting)";
    } else {
        m_queue.push_back({std::move(datagram), 0, m_clock.NowUs()});
        return true;
    }
    return false;
}

std::size_t SeaTalkBus::DropWaiting() {
    const std::size_t keep = m_phase == Phase::Sending ? 1 : 0;
    const std::size_t dropped = m_queue.size() - std::min(keep, m_queue.size());
    m_queue.resize(m_queue.size() - dropped);
    if (keep == 0) m_phase = Phase::Idle;
    m_counters.givenUp += dropped;
    return dropped;
}

bool SeaTalkBus::Service(std::vector<BusEvent>& events) {
    if (m_failed || !m_started) return false;
    m_wakeUs.reset();
    if (Listening()) {
        if (!Drain(events)) return false;
        Report(m_assembler.Tick(m_heardAllBeforeUs), events);
    }
    Expire(m_clock.NowUs(), events);
    Advance(events);
    return !m_failed;
}

std::optional<std::uint64_t> SeaTalkBus::WakeAtUs() const {
    // A bus without its port has nothing to wait for: a deadline left from
    // before the failure is past, and would have the loop spin until the
    // port comes back.
    if (m_failed || !m_started) return std::nullopt;
    std::optional<std::uint64_t> wake = m_wakeUs;
    auto atOrBefore = [&wake](std::uint64_t at) { wake = std::min(wake.value_or(at), at); };
    // The gap is sure only once the device has had the time to hand over
    // whatever may have ended before it.
    if (const std::optional<std::uint64_t> gap = m_assembler.DeadlineUs()) atOrBefore(*gap + m_delayUs);
    const std::size_t first = m_phase == Phase::Sending ? 1 : 0;
    for (std::size_t i = first; i < m_queue.size(); ++i) atOrBefore(m_queue[i].submittedUs + m_options.maxAgeUs);
    return wake;
}

BusCounters SeaTalkBus::Counters() const {
    BusCounters counters = m_counters;
    const AssemblerCounts& heard = m_assembler.Counts();
    counters.received = heard.datagrams;
    counters.dropped = heard.dropped;
    counters.strayChars = heard.strayChars;
    counters.framingErrors = heard.framingErrors;
    counters.breaks = heard.breaks;
    counters.overrunChars = heard.overrunChars;
    counters.doubtful = heard.doubtful;
    return counters;
}

std::vector<SeaTalkBus::Group> SeaTalkBus::PlanGroups(const std::vector<std::uint8_t>& bytes) const {
    if (m_markSpace) return {{0, 1, Parity::Mark}, {1, bytes.size(), Parity::Space}};
    std::vector<Group> groups;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const Parity parity = ParityForNinthBit(bytes[i], i == 0);
        if (!groups.empty() && groups.back().parity == parity) {
            groups.back().end = i + 1;
        } else {
            groups.push_back({i, i + 1, parity});
        }
    }
    return groups;
}

bool SeaTalkBus::Drain(std::vector<BusEvent>& events) {
    // Whatever ended before this, less the device's delay, it hands over
    // now at the latest.
    const std::uint64_t asked = m_clock.NowUs();
    ReceivedChar batch[kReceiveBatch];
    for (int round = 0; round < kMaxBatches; ++round) {
        std::size_t count = 0;
        if (!m_device->Receive(batch, kReceiveBatch, count)) {
            FailDevice(events);
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) Heard(batch[i], events);
        if (count < kReceiveBatch) {
            const std::uint64_t sure = asked > m_delayUs ? asked - m_delayUs : 0;
            m_heardAllBeforeUs = std::max(m_heardAllBeforeUs, sure);
            break;
        }
    }
    return true;
}

void SeaTalkBus::Heard(const ReceivedChar& ch, std::vector<BusEvent>& events) {
    if (m_phase == Phase::Sending) {
        const std::vector<std::uint8_t>& bytes = m_queue.front().bytes;
        if (m_echoed < m_written) {
            const std::uint8_t expected = bytes[m_echoed];
            const std::string ours = "byte " + std::to_string(m_echoed + 1) + " (" + HexByte(expected) + ")";
            if (ch.kind == ReceivedChar::Kind::Overrun || ch.kind == ReceivedChar::Kind::Doubtful) {
                // Our receiver failed, not the wire: the datagram goes out
                // whole (stopping would leave half of one on the bus), and
                // is then neither called sent nor repeated.
                if (m_unconfirmed.empty()) {
                    m_unconfirmed = "the echo of its " + ours +
                                    (ch.kind == ReceivedChar::Kind::Overrun
                                         ? " was lost to an overrun in the receiver"
                                         : " came back flagged by a driver that does not say why") +
                                    ", so it is not sent again";
                }
                if (++m_echoed == bytes.size()) Succeed(events);
            } else if (ch.kind == ReceivedChar::Kind::FramingError) {
                Collide(ours + " came back with a framing error", events);
            } else if (ch.kind == ReceivedChar::Kind::Break) {
                Collide("a break on the line at our " + ours, events);
            } else if (ch.value != expected) {
                Collide(ours + " came back as " + HexByte(ch.value), events);
            } else if (ch.parityError) {
                Collide(ours + " came back with its ninth bit changed", events);
            } else if (++m_echoed == bytes.size()) {
                // Whole: whatever follows in the same read is someone else's.
                Succeed(events);
            }
            return;
        }
        // Nothing of ours is on its way back, so this is someone else's.
        const bool nothingSent = m_written == 0;
        Collide("a foreign character before our byte " + std::to_string(m_written + 1), events);
        // Before our first byte it is a clean foreign character, and the
        // start of what its talker is saying.
        if (!nothingSent) return;
    }
    HeardChar heard;
    heard.kind = HeardKind(ch.kind);
    heard.value = ch.value;
    heard.command = NinthBit(ch.value, ch.parityError, ch.parity).value_or(false);
    heard.atUs = ch.atUs;
    // Handed over late, it ended after whatever had been taken in before.
    if (m_delayUs != 0) heard.earliestUs = std::min(ch.atUs, m_heardAllBeforeUs);
    Report(m_assembler.Push(heard), events);
}

bool SeaTalkBus::TooOld(const Pending& pending, std::uint64_t now) const {
    return now >= pending.submittedUs + m_options.maxAgeUs;
}

void SeaTalkBus::Expire(std::uint64_t now, std::vector<BusEvent>& events) {
    // The one going out finishes: half a datagram is worse than a late one.
    std::size_t i = m_phase == Phase::Sending ? 1 : 0;
    while (i < m_queue.size()) {
        if (!TooOld(m_queue[i], now)) {
            ++i;
            continue;
        }
        BusEvent event;
        event.kind = BusEvent::Kind::Expired;
        event.datagram = std::move(m_queue[i].bytes);
        event.waitedUs = now - m_queue[i].submittedUs;
        event.atUs = now;
        events.push_back(std::move(event));
        ++m_counters.expired;
        m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
        if (i == 0) m_phase = Phase::Idle;
    }
}

void SeaTalkBus::Report(const std::optional<Assembled>& assembled, std::vector<BusEvent>& events) {
    if (!assembled) return;
    BusEvent event;
    event.kind = assembled->dropped ? BusEvent::Kind::Dropped : BusEvent::Kind::Received;
    event.datagram = assembled->bytes;
    if (assembled->dropped) {
        event.reason = DropReasonText(assembled->reason);
        event.dropReason = assembled->reason;
    }
    event.atUs = assembled->atUs;
    events.push_back(std::move(event));
}

void SeaTalkBus::Advance(std::vector<BusEvent>& events) {
    // Each round moves the front datagram on or returns; a bound keeps a
    // fault here from spinning.
    for (int round = 0; round < 16 && !m_failed; ++round) {
        switch (m_phase) {
            case Phase::Idle:
                if (m_queue.empty()) return;
                m_phase = Phase::Waiting;
                m_waitUs = m_random.Below(static_cast<std::uint32_t>(BitsUs(m_options.randomWaitBits)));
                break;
            case Phase::Waiting: {
                // Held from the idle line's verdict to the datagram's last
                // byte: a Ctrl-Z in between would have the bytes go out
                // whenever the process goes on, on a line that may no
                // longer be idle. Listening alone holds nothing.
                const HeldJobStops held(m_options.jobStops);
                const std::uint64_t now = m_clock.NowUs();
                if (!WaitForIdleLine(now, events)) return;
                // The last moment it may still go out; never later.
                if (TooOld(m_queue.front(), m_clock.NowUs())) {
                    Expire(m_clock.NowUs(), events);
                    break;
                }
                Send(events);
                break;
            }
            case Phase::Sending:
                if (m_echoed == m_queue.front().bytes.size()) {
                    Succeed(events);
                } else if (m_heardAllBeforeUs >= m_echoDeadlineUs) {
                    GiveUp(BusEvent::Kind::Unconfirmed,
                           "no echo of its byte " + std::to_string(m_echoed + 1) +
                               " came back, so it is not sent again (is the receive line connected? an interface "
                               "without one needs --tx-only)",
                           events);
                } else {
                    m_wakeUs = m_echoDeadlineUs + m_delayUs;
                    return;
                }
                break;
        }
    }
}

bool SeaTalkBus::WaitForIdleLine(std::uint64_t now, std::vector<BusEvent>& events) {
    std::uint64_t idleSince = m_lastTxEndUs;
    if (Listening()) {
        LineState line;
        if (!m_device->QueryLine(line)) {
            FailDevice(events);
            return false;
        }
        if (line.busy) {
            // Someone is talking; the character will wake the loop, and
            // this is the latest it can end.
            m_wakeUs = now + BitsUs(kCharBits);
            return false;
        }
        idleSince = line.idleSinceUs;
    }
    const std::uint64_t startAt = idleSince + BitsUs(m_options.idleBits) + m_waitUs;
    if (now < startAt) {
        m_wakeUs = startAt;
        return false;
    }
    return true;
}

bool SeaTalkBus::SetParity(Parity parity) {
    LineSettings wanted = m_line;
    wanted.parity = parity;
    return ApplyLine(wanted);
}

bool SeaTalkBus::ApplyLine(const LineSettings& wanted) {
    if (wanted == m_line) return true;
    if (!m_device->ApplySettings(wanted)) return false;
    m_line = wanted;
    return true;
}

bool SeaTalkBus::WaitTransmitterEmpty(std::size_t bytesInFlight) {
    const auto limitMs = static_cast<std::uint32_t>(bytesInFlight * kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs);
    std::uint32_t happened = 0;
    return m_device->WaitEvent(happened, limitMs) && (happened & kEventTxEmpty) != 0;
}

void SeaTalkBus::Send(std::vector<BusEvent>& events) {
    const std::vector<std::uint8_t> bytes = m_queue.front().bytes;
    m_phase = Phase::Sending;
    m_written = 0;
    m_echoed = 0;
    m_unconfirmed.clear();
    TakeStop();  // a stop before this one began is none of its business

    std::vector<Group> groups = PlanGroups(bytes);
    if (!SetParity(groups.front().parity)) {
        // Mark parity that does not read back: odd and even from now on.
        if (!m_markSpace || m_device->LastError().kind != SerialErrorKind::Unsupported) return FailDevice(events);
        m_markSpace = false;
        groups = PlanGroups(bytes);
        if (!SetParity(groups.front().parity)) return FailDevice(events);
    }

    // When the bytes written so far leave the line: the UART starts a write
    // on an idle line at once, and a group queues behind the one before.
    std::uint64_t lineFreeUs = 0;
    m_longestGapUs = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        if (g > 0) {
            if (!WaitTransmitterEmpty(groups[g - 1].end - groups[g - 1].begin)) return FailDevice(events);
            if (Listening() && (!Drain(events) || m_phase != Phase::Sending)) return;
            if (!SetParity(group.parity)) {
                if (group.parity != Parity::Space || m_device->LastError().kind != SerialErrorKind::Unsupported) {
                    return FailDevice(events);
                }
                m_markSpace = false;
                return FailTry("the port did not hold space parity after mark", events);
            }
        } else if (Listening()) {
            // A last look before the first byte: anything heard since the
            // idle wait ended is a talker that started before us.
            if (!Drain(events) || m_phase != Phase::Sending) return;
            LineState line;
            if (!m_device->QueryLine(line)) return FailDevice(events);
            if (line.busy) return Collide("a foreign start bit before our first byte", events);
        }
        const std::size_t count = group.end - group.begin;
        const std::uint64_t writeUs = m_clock.NowUs();
        if (g > 0 && writeUs > lineFreeUs) m_longestGapUs = std::max(m_longestGapUs, writeUs - lineFreeUs);
        const bool written = count == 1 ? m_device->WriteByte(bytes[group.begin])
                                        : m_device->WriteBytes(bytes.data() + group.begin, count);
        if (!written) return FailDevice(events);
        lineFreeUs = std::max(writeUs, lineFreeUs) + count * BitsUs(kCharBits);
        m_written = group.end;
    }

    m_stoppedMeanwhile = TakeStop();
    if (!Listening()) {
        if (!WaitTransmitterEmpty(groups.back().end - groups.back().begin)) return FailDevice(events);
        m_lastTxEndUs = m_clock.NowUs();
        m_echoed = m_written;
        return;
    }
    m_echoDeadlineUs = m_clock.NowUs() + (m_written - m_echoed) * BitsUs(kCharBits) + m_options.echoLatencyUs;
}

void SeaTalkBus::Succeed(std::vector<BusEvent>& events) {
    if (!m_unconfirmed.empty()) {
        return GiveUp(BusEvent::Kind::Unconfirmed, m_unconfirmed, events);
    }
    BusEvent event;
    event.kind = BusEvent::Kind::Sent;
    if (m_longestGapUs >= BitsUs(m_options.idleBits)) {
        // Not tried again: a listener may well have taken it whole, and a
        // keystroke must not go twice. But nobody should take it for clean.
        ++m_counters.stretched;
        event.gapUs = m_longestGapUs;
        event.stoppedMeanwhile = m_stoppedMeanwhile;
    }
    event.datagram = std::move(m_queue.front().bytes);
    event.atUs = m_clock.NowUs();
    events.push_back(std::move(event));
    ++m_counters.sent;
    m_queue.pop_front();
    m_phase = Phase::Idle;
}

void SeaTalkBus::Collide(const std::string& reason, std::vector<BusEvent>& events) {
    ++m_counters.collisions;
    // The rest must not follow a garbled start onto the bus. A device that
    // cannot throw it away sends it; listeners drop it, as it has no
    // command byte of its own.
    if (m_written > 0) m_device->DiscardOutput();
    FailTry("collision: " + reason, events);
}

void SeaTalkBus::FailTry(const std::string& reason, std::vector<BusEvent>& events) {
    Pending& pending = m_queue.front();
    ++pending.tries;
    m_written = 0;
    m_echoed = 0;
    if (pending.tries < m_options.maxTries) {
        m_phase = Phase::Waiting;
        const unsigned doubling = std::min(pending.tries, 4u);
        m_waitUs = BitsUs(kCharBits) * (1 + m_random.Below(1u << doubling));
        return;
    }
    GiveUp(BusEvent::Kind::GivenUp, "gave up after " + std::to_string(pending.tries) + " tries: " + reason, events);
}

// The front one goes, with kind and reason, counted as its kind.
void SeaTalkBus::GiveUp(BusEvent::Kind kind, const std::string& reason, std::vector<BusEvent>& events) {
    ++(kind == BusEvent::Kind::Unconfirmed ? m_counters.unconfirmed : m_counters.givenUp);
    BusEvent event;
    event.kind = kind;
    event.datagram = std::move(m_queue.front().bytes);
    event.reason = reason;
    event.atUs = m_clock.NowUs();
    events.push_back(std::move(event));
    m_queue.pop_front();
    m_phase = Phase::Idle;
    m_written = 0;
    m_echoed = 0;
}

void SeaTalkBus::FailDevice(std::vector<BusEvent>& events) {
    m_failed = true;
    m_failure = m_device->LastError();
    if (!m_failure) m_failure = {SerialErrorKind::Other, 0, "the port failed"};
    // Each one is said: the one going out may be on the bus in part, the
    // others never will be.
    while (!m_queue.empty()) {
        GiveUp(BusEvent::Kind::GivenUp, "the port failed: " + m_failure.message, events);
    }
    m_phase = Phase::Idle;
}

}  // namespace vantrell
