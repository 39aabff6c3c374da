// SPDX-License-Identifier: GPL-3.0-or-later
#include "DryRun.h"

#include <memory>
#include <string>

#include "ScriptPass.h"
#include "SeaTalkPort.h"
#include "SerialDevice.h"
#include "Sleeper.h"

namespace vantrell {

namespace {

// The line: characters and time, nothing else.
struct Notes {
    // One Notes is shared by reference by the sleeper, the device and the backend, so pauses and
    // frames add to a single clock.
    std::vector<SeaTalkChar> chars;
    std::uint64_t nowUs = 0;
};

class NoteSleeper final : public Sleeper {
public:
    explicit NoteSleeper(Notes& notes) : m_notes(notes) {}
    // A pause only advances the clock, with no waiting. The 64-bit product keeps a long pause from
    // overflowing.
    void SleepMs(std::uint32_t ms) override { m_notes.nowUs += std::uint64_t{ms} * 1000; }

private:
    Notes& m_notes;
};

class NoteDevice final : public SerialDevice {
public:
    explicit NoteDevice(Notes& notes) : m_notes(notes) {}

    bool ReadSettings(LineSettings& settings) override {
        settings = m_settings;
        return true;
    }
    bool ApplySettings(const LineSettings& settings) override {
        m_settings = settings;
        return true;
    }
    bool ReadTimeouts(Timeouts& timeouts) override {
        timeouts = m_timeouts;
        return true;
    }
    bool ApplyTimeouts(const Timeouts& timeouts) override {
        m_timeouts = timeouts;
        return true;
    }
    bool SelectEvents(std::uint32_t) override { return true; }
    bool WriteByte(std::uint8_t byte) override {
        // A frame without parity has no ninth bit; the port never sends one.
        const bool command = m_settings.parity != Parity::None && ParityBit(byte, m_settings.parity);
        m_notes.chars.push_back(SeaTalkChar{byte, command});
        // The frame time comes from the settings the port last applied. The parity the port chose
        // therefore sets both the command bit and the time each character adds.
        m_notes.nowUs += FrameTimeUs(m_settings.baudRate, m_settings.parity);
        return true;
    }
    bool WaitEvent(std::uint32_t& events, std::uint32_t) override {
        // The transmitter reports empty at once, so the port never blocks on the line draining.
        events = kEventTxEmpty;
        return true;
    }
    const std::string& Path() const override { return m_strPath; }
    const SerialError& LastError() const override { return m_error; }

private:
    Notes& m_notes;
    LineSettings m_settings;
    Timeouts m_timeouts;
    std::string m_strPath = "(dry run)";
    SerialError m_error;
};

class NoteBackend final : public SerialBackend {
public:
    explicit NoteBackend(Notes& notes) : m_notes(notes) {}
    // Opening never fails for any name or options, and every device it makes writes into the same
    // Notes.
    OpenResult Open(const std::string& name, const OpenOptions&) override {
        OpenResult result;
        result.device = std::make_unique<NoteDevice>(m_notes);
        result.path = name;
        return result;
    }

private:
    Notes& m_notes;
};

class QuietObserver final : public PassObserver {
public:
    void UpdateControls() override {}
};

}  // namespace

DryPass DryRunPass(std::string_view script) {
    Notes notes;
    NoteBackend backend(notes);
    NoteSleeper sleeper(notes);
    CSeaTalkPort port(backend, sleeper, nullptr);
    // The name only labels the port; the backend opens no device, so the result needs no check.
    port.OpenPort("COM1");
    std::string echo;
    QuietObserver observer;
    // The echo and the observer's updates are thrown away; only the notes come back, moved into
    // the result.
    SendScriptText(&port, script, echo, observer);
    return DryPass{std::move(notes.chars), notes.nowUs};
}

}  // namespace vantrell
