// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedSerial.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace vantrell {

class SimulatedSerial::ClockImpl final : public Sleeper {
public:
    explicit ClockImpl(SimulatedSerial& sim) : m_sim(sim) {}
    void SleepMs(std::uint32_t ms) override {
        m_sim.Record("Sleep " + std::to_string(ms));
        m_sim.m_nowUs += std::uint64_t{ms} * 1000;
    }

private:
    SimulatedSerial& m_sim;
};

class SimulatedSerial::TimeImpl final : public MonotonicClock {
public:
    explicit TimeImpl(const SimulatedSerial& sim) : m_sim(sim) {}
    std::uint64_t NowUs() const override { return m_sim.m_nowUs; }

private:
    const SimulatedSerial& m_sim;
};

namespace {

constexpr std::uint64_t kUsPerS = 1000000;
constexpr std::uint32_t kForeignBaud = 4800;

// Where bit i of a frame begins, in microseconds after its start bit began.
std::uint64_t BitStartUs(std::size_t i, std::uint32_t baud) {
    return baud == 0 ? 0 : (i * kUsPerS + baud - 1) / baud;
}

WireFrame MakeFrame(std::uint64_t startUs, Frame bits, std::uint32_t baud) {
    WireFrame frame;
    frame.startUs = startUs;
    frame.endUs = startUs + BitStartUs(bits.size(), baud);
    frame.bits = std::move(bits);
    frame.baud = baud;
    return frame;
}

}  // namespace

class SimulatedSerial::Device final : public SerialDevice {
public:
    Device(SimulatedSerial& sim, std::string name)
        : m_sim(sim), m_name(std::move(name)), m_port(sim.PortNamed(m_name)), m_rxScanUs(sim.m_nowUs) {
        m_history.push_back({sim.m_nowUs, m_port.settings});
        m_sim.m_open.push_back(this);
    }

    ~Device() override {
        m_sim.m_open.erase(std::remove(m_sim.m_open.begin(), m_sim.m_open.end(), this), m_sim.m_open.end());
        m_port.held = false;
        m_sim.Record("Close");
    }

    // The next character this device's receiver makes of the wire from its
    // scan point on, whether or not it has ended yet.
    struct Heard {
        ReceivedChar ch;
        std::uint64_t nextScanUs = 0;
    };
    std::optional<Heard> HearNext() const {
        if (m_port.config.deaf) return std::nullopt;
        std::uint64_t scan = m_rxScanUs;
        for (;;) {
            const std::optional<std::uint64_t> start = m_sim.NextLowFrom(scan);
            if (!start) return std::nullopt;
            const LineSettings& line = SettingsAt(*start);
            const std::uint32_t baud = line.baudRate;
            if (baud == 0) return std::nullopt;
            const bool withParity = line.parity != Parity::None;
            const std::size_t bits = withParity ? 11 : 10;
            auto low = [&](std::size_t k) { return m_sim.LineLowAt(*start + ((2 * k + 1) * kUsPerS) / (2 * std::uint64_t{baud})); };
            // A low shorter than half a bit is a glitch, not a start bit.
            if (!low(0)) {
                scan = *start + kUsPerS / (2 * std::uint64_t{baud});
                continue;
            }
            Heard heard;
            ReceivedChar& ch = heard.ch;
            bool allLow = true;
            for (std::size_t k = 1; k <= 8; ++k) {
                if (!low(k)) ch.value = static_cast<std::uint8_t>(ch.value | (1u << (k - 1)));
            }
            allLow = ch.value == 0;
            if (withParity) {
                const bool parityBit = !low(9);
                allLow = allLow && !parityBit;
                ch.parity = line.parity;
                ch.parityError = line.parityCheck && parityBit != ParityBit(ch.value, line.parity);
            }
            const std::size_t stop = bits - 1;
            if (low(stop)) {
                ch.kind = allLow ? ReceivedChar::Kind::Break : ReceivedChar::Kind::FramingError;
                ch.parityError = false;
            }
            ch.atUs = *start + BitStartUs(bits, baud);
            // After a character, and all the more after a break, the
            // receiver waits for the line to go high before it looks for
            // the next start bit.
            heard.nextScanUs = m_sim.NextHighFrom(*start + ((2 * stop + 1) * kUsPerS) / (2 * std::uint64_t{baud}));
            return heard;
        }
    }

    bool ReadSettings(LineSettings& settings) override {
        if (Gone("ReadSettings")) return false;
        settings = m_port.settings;
        return Ok("ReadSettings");
    }

    bool ApplySettings(const LineSettings& settings) override {
        if (Gone("ApplySettings")) return false;
        const SimulatedPortConfig& config = m_port.config;
        if (config.refusesSettings) return Refuse("ApplySettings", SerialErrorKind::Unsupported, "settings refused");
        if (config.dropsParity && settings.parity != Parity::None) {
            Refuse("ApplySettings", SerialErrorKind::Unsupported, "the device dropped the parity setting");
            m_error.hint = "use a UART that can send parity, or a USB serial adapter";
            return false;
        }
        const bool markOrSpace = settings.parity == Parity::Mark || settings.parity == Parity::Space;
        if (markOrSpace && (config.noMarkSpace || config.dropsMarkSpace)) {
            return Refuse("ApplySettings", SerialErrorKind::Unsupported, "the device dropped the mark or space parity");
        }
        m_sim.m_nowUs += config.settingsLatencyUs;
        if (m_sim.m_nowUs < m_sim.m_lineBusyUntilUs) ++m_sim.m_changesWhileBusy;
        m_port.settings = settings;
        m_history.push_back({m_sim.m_nowUs, settings});
        return Ok("ApplySettings");
    }

    bool ReadTimeouts(Timeouts& timeouts) override {
        if (Gone("ReadTimeouts")) return false;
        timeouts = m_port.timeouts;
        return Ok("ReadTimeouts");
    }

    bool ApplyTimeouts(const Timeouts& timeouts) override {
        if (Gone("ApplyTimeouts")) return false;
        if (m_port.config.refusesTimeouts) return Refuse("ApplyTimeouts", SerialErrorKind::Unsupported, "timeouts refused");
        m_port.timeouts = timeouts;
        return Ok("ApplyTimeouts");
    }

    bool SelectEvents(std::uint32_t mask) override {
        if (Gone("SelectEvents")) return false;
        m_port.eventMask = mask;
        return Ok("SelectEvents");
    }

    bool WriteByte(std::uint8_t byte) override {
        char what[16];
        std::snprintf(what, sizeof what, "WriteByte %02X", byte);
        if (Gone(what)) return false;
        const int index = m_port.writes++;
        if (index == m_port.config.failWriteAt) return Refuse(what, SerialErrorKind::Io, std::strerror(EIO));
        m_sim.PutOnWire(byte, m_port.settings);
        return Ok(what);
    }

    bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
        std::string what = "WriteBytes";
        for (std::size_t i = 0; i < count; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            what += hex;
        }
        if (Gone(what)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_port.writes++ == m_port.config.failWriteAt) {
                return Refuse(what, SerialErrorKind::Io, std::strerror(EIO));
            }
            m_sim.PutOnWire(bytes[i], m_port.settings);
        }
        return Ok(what);
    }

    bool CanReceive() const override { return true; }

    bool Receive(ReceivedChar* out, std::size_t capacity, std::size_t& count) override {
        count = 0;
        if (Gone("Receive")) return false;
        while (count < capacity) {
            const std::optional<Heard> heard = HearNext();
            if (!heard || ReceivableAt(heard->ch.atUs) > m_sim.m_nowUs) break;
            out[count++] = heard->ch;
            m_rxScanUs = heard->nextScanUs;
        }
        return true;
    }

    bool QueryLine(LineState& state) override {
        if (Gone("QueryLine")) return false;
        const std::uint64_t now = m_sim.m_nowUs;
        state = LineState{};
        for (const std::vector<WireFrame>* frames : {&m_sim.m_wire, &m_sim.m_foreign}) {
            for (const WireFrame& frame : *frames) {
                if (frame.endUs <= now) {
                    state.idleSinceUs = std::max(state.idleSinceUs, frame.endUs);
                } else if (frame.startUs <= now) {
                    state.busy = true;
                }
            }
        }
        if (m_port.config.blindToStartBits) {
            state.busy = false;
            state.idleSinceUs += FrameTimeUs(m_port.settings.baudRate, Parity::Odd);
        }
        return true;
    }

    // When a character whose stop bit ended at endUs can be received.
    std::uint64_t ReceivableAt(std::uint64_t endUs) const {
        const std::uint64_t batch = m_port.config.receiveBatchUs;
        return batch == 0 ? endUs : (endUs + batch - 1) / batch * batch;
    }

    std::uint64_t ReceiveDelayUs() const override { return m_port.config.receiveBatchUs; }

    bool SupportsMarkSpaceParity() const override { return !m_port.config.noMarkSpace; }

    bool DiscardOutput() override {
        if (Gone("DiscardOutput")) return false;
        if (m_port.config.cannotDiscard) {
            return Refuse("DiscardOutput", SerialErrorKind::Unsupported, "the device cannot discard its output");
        }
        std::vector<WireFrame>& wire = m_sim.m_wire;
        const std::uint64_t now = m_sim.m_nowUs;
        wire.erase(std::remove_if(wire.begin(), wire.end(), [now](const WireFrame& f) { return f.startUs > now; }),
                   wire.end());
        m_sim.m_lineBusyUntilUs = wire.empty() ? 0 : std::min(m_sim.m_lineBusyUntilUs, wire.back().endUs);
        return Ok("DiscardOutput");
    }

    bool WaitEvent(std::uint32_t& events, std::uint32_t limitMs) override {
        events = 0;
        if (Gone("WaitEvent")) return false;
        if ((m_port.eventMask & kEventTxEmpty) == 0) {
            return Refuse("WaitEvent", SerialErrorKind::Other, "no event selected");
        }
        if (m_port.config.neverEmpties) {
            m_sim.m_nowUs += std::uint64_t{limitMs} * 1000;
            return Refuse("WaitEvent", SerialErrorKind::TimedOut, "the byte did not leave the transmitter in time");
        }
        m_sim.m_nowUs = std::max(m_sim.m_nowUs, m_sim.m_lineBusyUntilUs);
        events = kEventTxEmpty;
        return Ok("WaitEvent");
    }

    const std::string& Path() const override { return m_name; }
    const SerialError& LastError() const override { return m_error; }

private:
    bool Ok(const std::string& what) {
        m_sim.Record(what);
        return true;
    }

    bool Refuse(const std::string& what, SerialErrorKind kind, const std::string& message) {
        m_error = SerialError{kind, kind == SerialErrorKind::Io ? EIO : 0, message};
        m_sim.Record(what, false);
        return false;
    }

    const LineSettings& SettingsAt(std::uint64_t t) const {
        auto later = std::upper_bound(m_history.begin(), m_history.end(), t,
                                      [](std::uint64_t at, const auto& entry) { return at < entry.first; });
        return later == m_history.begin() ? m_history.front().second : std::prev(later)->second;
    }

    // An unplugged adapter fails everything from then on.
    bool Gone(const std::string& what) {
        const int vanishAfter = m_port.config.vanishAfter;
        if (vanishAfter < 0 || m_port.writes < vanishAfter) return false;
        Refuse(what, SerialErrorKind::Io, std::strerror(EIO));
        return true;
    }

    SimulatedSerial& m_sim;
    std::string m_name;
    Port& m_port;
    SerialError m_error;
    std::uint64_t m_rxScanUs;  // the receiver looks for the next start bit from here
    // The settings in force from each time on, for the receiver.
    std::vector<std::pair<std::uint64_t, LineSettings>> m_history;
};

SimulatedSerial::SimulatedSerial()
    : m_clock(std::make_unique<ClockImpl>(*this)), m_time(std::make_unique<TimeImpl>(*this)) {}

SimulatedSerial::~SimulatedSerial() = default;

void SimulatedSerial::AddPort(const std::string& name, SimulatedPortConfig config) {
    Port port;
    port.config = config;
    // What a freshly opened Linux UART looks like: 9600 8N1, modem lines up.
    port.settings.baudRate = 9600;
    port.settings.dtr = true;
    port.settings.rts = true;
    m_ports[name] = port;
}

SimulatedPortConfig& SimulatedSerial::Config(const std::string& name) { return PortNamed(name).config; }

SerialBackend::OpenResult SimulatedSerial::Open(const std::string& name, const OpenOptions& options) {
    OpenResult result;
    result.path = name;
    auto it = m_ports.find(name);
    SerialErrorKind failure = SerialErrorKind::None;
    if (it == m_ports.end()) {
        failure = SerialErrorKind::NotFound;
    } else if (it->second.held) {
        failure = SerialErrorKind::Busy;
    } else if (it->second.config.console && !options.bAllowConsole) {
        failure = SerialErrorKind::Console;
    } else {
        failure = it->second.config.openError;
    }
    if (failure != SerialErrorKind::None) {
        static const std::map<SerialErrorKind, std::pair<int, const char*>> kReasons = {
            {SerialErrorKind::NotFound, {ENOENT, "No such file or directory"}},
            {SerialErrorKind::Busy, {EBUSY, "Device or resource busy"}},
            {SerialErrorKind::AccessDenied, {EACCES, "Permission denied"}},
            {SerialErrorKind::NotSerial, {ENOTTY, "Inappropriate ioctl for device"}},
            {SerialErrorKind::Console, {0, "the port is the kernel's console"}},
        };
        auto reason = kReasons.find(failure);
        result.error.kind = failure;
        result.error.osError = reason != kReasons.end() ? reason->second.first : EIO;
        result.error.message = reason != kReasons.end() ? reason->second.second : "open failed";
        Record("Open " + name, false);
        return result;
    }
    it->second.held = true;
    it->second.writes = 0;
    Record("Open " + name);
    result.device = std::make_unique<Device>(*this, name);
    return result;
}

Sleeper& SimulatedSerial::Clock() { return *m_clock; }

MonotonicClock& SimulatedSerial::Time() { return *m_time; }

void SimulatedSerial::AdvanceTo(std::uint64_t us) { m_nowUs = std::max(m_nowUs, us); }

void SimulatedSerial::InjectFrame(std::uint64_t atUs, Frame bits) {
    if (atUs < m_nowUs) throw std::logic_error("a foreign frame cannot start in the past");
    m_foreign.push_back(MakeFrame(atUs, std::move(bits), kForeignBaud));
}

std::uint64_t SimulatedSerial::InjectChar(std::uint64_t atUs, SeaTalkChar ch) {
    return InjectChars(atUs, {ch});
}

std::uint64_t SimulatedSerial::InjectChars(std::uint64_t atUs, const std::vector<SeaTalkChar>& chars,
                                           std::uint32_t gapBits) {
    std::uint64_t at = atUs;
    for (const SeaTalkChar& ch : chars) {
        InjectFrame(at, EncodeFrame(ch.value, ch.command ? Parity::Mark : Parity::Space));
        at = m_foreign.back().endUs + BitStartUs(gapBits, kForeignBaud);
    }
    return m_foreign.empty() ? atUs : m_foreign.back().endUs;
}

void SimulatedSerial::CollideWithWrite(std::size_t wireIndex, SeaTalkChar ch, int offsetBits) {
    m_collisions.push_back({wireIndex, ch, offsetBits});
}

std::optional<std::uint64_t> SimulatedSerial::NextHeardUs() const {
    std::optional<std::uint64_t> next;
    for (const Device* device : m_open) {
        if (auto heard = device->HearNext()) {
            const std::uint64_t at = device->ReceivableAt(heard->ch.atUs);
            next = std::min(next.value_or(at), at);
        }
    }
    return next;
}

void SimulatedSerial::PutOnWire(std::uint8_t byte, const LineSettings& settings) {
    const std::uint64_t start = std::max(m_nowUs, m_lineBusyUntilUs);
    WireFrame frame = MakeFrame(start, EncodeFrame(byte, settings.parity), settings.baudRate);
    m_lineBusyUntilUs = frame.endUs;
    for (auto it = m_collisions.begin(); it != m_collisions.end(); ++it) {
        if (it->wireIndex != m_wire.size()) continue;
        const std::int64_t shift = it->offsetBits * static_cast<std::int64_t>(kUsPerS) / settings.baudRate;
        const std::int64_t at = std::max<std::int64_t>(0, static_cast<std::int64_t>(start) + shift);
        m_foreign.push_back(MakeFrame(static_cast<std::uint64_t>(at),
                                      EncodeFrame(it->ch.value, it->ch.command ? Parity::Mark : Parity::Space),
                                      kForeignBaud));
        m_collisions.erase(it);
        break;
    }
    m_wire.push_back(std::move(frame));
}

bool SimulatedSerial::LineLowAt(std::uint64_t t) const {
    for (const std::vector<WireFrame>* frames : {&m_wire, &m_foreign}) {
        for (const WireFrame& frame : *frames) {
            if (t < frame.startUs || t >= frame.endUs) continue;
            const std::size_t bit = static_cast<std::size_t>((t - frame.startUs) * frame.baud / kUsPerS);
            if (bit < frame.bits.size() && !frame.bits[bit]) return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> SimulatedSerial::NextLowFrom(std::uint64_t t) const {
    std::optional<std::uint64_t> next;
    for (const std::vector<WireFrame>* frames : {&m_wire, &m_foreign}) {
        for (const WireFrame& frame : *frames) {
            if (frame.endUs <= t) continue;
            for (std::size_t bit = 0; bit < frame.bits.size(); ++bit) {
                if (frame.bits[bit]) continue;
                const std::uint64_t bitEnd = frame.startUs + BitStartUs(bit + 1, frame.baud);
                if (bitEnd <= t) continue;
                const std::uint64_t low = std::max(t, frame.startUs + BitStartUs(bit, frame.baud));
                next = std::min(next.value_or(low), low);
                break;
            }
        }
    }
    return next;
}

std::uint64_t SimulatedSerial::NextHighFrom(std::uint64_t t) const {
    for (bool moved = true; moved;) {
        moved = false;
        for (const std::vector<WireFrame>* frames : {&m_wire, &m_foreign}) {
            for (const WireFrame& frame : *frames) {
                if (t < frame.startUs || t >= frame.endUs) continue;
                const std::size_t bit = static_cast<std::size_t>((t - frame.startUs) * frame.baud / kUsPerS);
                if (bit < frame.bits.size() && !frame.bits[bit]) {
                    t = frame.startUs + BitStartUs(bit + 1, frame.baud);
                    moved = true;
                }
            }
        }
    }
    return t;
}

std::vector<std::uint32_t> SimulatedSerial::Sleeps() const {
    std::vector<std::uint32_t> sleeps;
    for (const SimulatedOp& op : m_ops) {
        if (op.what.rfind("Sleep ", 0) == 0) sleeps.push_back(static_cast<std::uint32_t>(std::stoul(op.what.substr(6))));
    }
    return sleeps;
}

std::vector<std::string> SimulatedSerial::Trace() const {
    std::vector<std::string> names;
    names.reserve(m_ops.size());
    for (const SimulatedOp& op : m_ops) names.push_back(op.ok ? op.what : op.what + " (failed)");
    return names;
}

std::vector<SeaTalkChar> SimulatedSerial::Chars() const {
    std::vector<SeaTalkChar> chars;
    for (const WireFrame& frame : m_wire) {
        if (auto ch = DecodeFrame(frame.bits)) chars.push_back(*ch);
    }
    return chars;
}

std::size_t SimulatedSerial::UndecodedFrames() const {
    std::size_t count = 0;
    for (const WireFrame& frame : m_wire) count += DecodeFrame(frame.bits) ? 0 : 1;
    return count;
}

bool SimulatedSerial::IsHeld(const std::string& name) const { return PortNamed(name).held; }
const LineSettings& SimulatedSerial::Settings(const std::string& name) const { return PortNamed(name).settings; }
const Timeouts& SimulatedSerial::TimeoutsOf(const std::string& name) const { return PortNamed(name).timeouts; }
std::uint32_t SimulatedSerial::EventMask(const std::string& name) const { return PortNamed(name).eventMask; }

void SimulatedSerial::Record(std::string what, bool ok) { m_ops.push_back({std::move(what), m_nowUs, ok}); }

SimulatedSerial::Port& SimulatedSerial::PortNamed(const std::string& name) {
    auto it = m_ports.find(name);
    if (it == m_ports.end()) throw std::out_of_range("no simulated port " + name);
    return it->second;
}

const SimulatedSerial::Port& SimulatedSerial::PortNamed(const std::string& name) const {
    auto it = m_ports.find(name);
    if (it == m_ports.end()) throw std::out_of_range("no simulated port " + name);
    return it->second;
}

}  // namespace vantrell
