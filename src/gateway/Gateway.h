// SPDX-License-Identifier: GPL-3.0-or-later
// What the gateway does with what it reads and what it hears, apart from
// how it waits for either.
//
// Lines come in from standard input and from TCP clients. Each $STALK (or,
// when accepted, $PSMDST) sentence is one datagram for the bus; a sentence
// that is wrong is refused with one line on standard error that names where
// it came from and what is wrong, and the gateway goes on. With --accept
// nmea, a standard sentence is translated (NmeaToSeaTalk.h) into the data
// datagrams it has, which go on the bus as a $STALK one would; other NMEA
// sentences are ignored: a plotter that sends everything it has must not
// flood the log. So is a SeaTalk sentence of a format --accept does not
// name, after one line that says so: SignalK's autopilot plugin writes
// every command as $STALK and as $PSMDST, for gateways of either kind, and
// it must reach the bus once.
//
// What happens on the bus comes back as the bus's events:
//
//   heard whole      its $STALK sentence and the standard sentences it
//                    translates into (SeaTalkToNmea.h), as --output says,
//                    on standard output and to every client; with
//                    --monitor, standard output gets a line for a person
//                    instead (the clients still get NMEA). What another
//                    talker sends is not translated onto the bus.
//   heard in part    with --monitor, a line saying so; otherwise only counted
//   ours, sent       like a datagram heard, with --echo-own only; one whose
//                    bytes were not back to back also gets a warning that
//                    names the cause
//   ours, not sent   a line on standard error, and counted: given up (and
//                    why), too old (--max-age), or gone out unconfirmed,
//                    which says it may already be on the bus, so that
//                    nobody sends a "+10" again that has turned the boat
//
// Standard error carries two kinds of line. Warnings and errors (a
// sentence refused, a datagram not sent) always go there; what is only
// news (a format passed over) is Info, which the program shows with
// --verbose only. SignalK's Execute connection shows whatever its program
// writes on standard error as the connection's error, so a gateway that
// works says nothing there.
//
// Without a port (--no-port) there is no bus: a datagram that would go on
// it is taken as heard at once, so $STALK in gives standard sentences out
// and standard sentences in give $STALK out, through the same translation.
//
// The event loop (GatewayRun.h) owns the descriptors; this class only
// fills the three output queues, so tests drive it on the simulated bus and
// read the queues.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GatewayOptions.h"
#include "LineSplitter.h"
#include "MonitorLine.h"
#include "NmeaToSeaTalk.h"
#include "SeaTalkBus.h"
#include "SeaTalkToNmea.h"
#include "Sentence.h"

namespace vantrell {

struct GatewaySettings {
    AcceptFormats accept;
    OutputFormats output;
    std::string talker = "II";
    bool bEchoOwn = false;
    bool bMonitor = false;
    bool bRealTime = false;           // the process runs at real-time priority, for messages
    std::uint64_t maxAgeUs = 1000000;  // the bus's age limit, for messages
};

// How long a line may stay without its end before it is dropped: a client
// that left half a sentence must not have it joined to what it sends next.
inline constexpr std::uint64_t kPartialLineUs = 5000000;

// Where the gateway's words go. Each call is one whole line (with its line
// end for sentences); a sink that is full drops it, and says so itself.
class GatewaySinks {
public:
    virtual ~GatewaySinks() = default;
    virtual void Output(const std::string& text) = 0;        // standard output
    virtual void Clients(const std::string& sentence) = 0;   // every TCP client
    virtual void Diagnostic(const std::string& line) = 0;    // standard error, without the program's name
    virtual void Info(const std::string& line) = 0;          // the same, shown with --verbose only
};

// The time of day at a moment of the bus's monotonic clock, for --monitor.
using TimeOfDayAt = std::function<TimeOfDay(std::uint64_t monotonicUs)>;

class Gateway {
public:
    // bus: the bus to talk on, or null for --no-port. clock: the bus's.
    Gateway(SeaTalkBus* bus, GatewaySettings settings, GatewaySinks& sinks, MonotonicClock& clock,
            TimeOfDayAt timeOfDay);

    // One line from source ("standard input", "client 127.0.0.1:40312").
    void OnLine(const std::string& source, const LineSplitter::Line& line);

    // Runs the bus and the translation's clock and reports what happened.
    // False once the port has failed (PortFailure() says why); what was in
    // flight is reported.
    bool Service();

    // Takes no more datagrams; those waiting (for the bus, or for their
    // second) are given up with one line saying how many, the one going out
    // finishes. Quiet() once it has.
    void Stop();
    bool Quiet() const { return (m_bus == nullptr || m_bus->Quiet()) && !m_toSeaTalk.Waiting(); }
    std::optional<std::uint64_t> WakeAtUs() const;

    // Puts device in the place of the bus's (SeaTalkBus::Restart), and
    // reports a datagram that was going out as given up. False, with
    // PortFailure() saying why, when the bus cannot start on it; until one
    // starts, datagrams the translation makes are given up without a line
    // each, the port's going away having been said.
    bool UseDevice(SerialDevice& device);

    // Gives up the datagrams waiting for the bus, with one line saying how
    // many and why, and goes on taking new ones: for a port that is gone,
    // since a late autopilot command is worse than none.
    void GiveUpWaiting(const std::string& why);

    // Sentences refused since the start, and datagrams of ours not sent (or
    // not confirmed) on the bus.
    std::uint64_t SentencesRefused() const { return m_sentencesRefused; }
    std::uint64_t DatagramsGivenUp() const { return m_givenUp; }

    // "received 12, sent 3, ..., sentences refused 1": the bus's counters
    // and the gateway's own; with --accept nmea, the translation's too.
    std::string CountersText() const;

    // Valid only with a bus.
    const SerialError& PortFailure() const { return m_bus->Failure(); }

private:
    void Refuse(const std::string& source, const std::string& line, const std::string& why);
    void Translate(const std::string& source, const std::string& line);
    // Onto the bus, or without one heard at once. False, with why, when
    // the bus's queue is full.
    bool Put(std::vector<std::uint8_t> datagram, std::string& why);
    void Report(const BusEvent& event);
    void PutOut(const std::vector<std::uint8_t>& datagram, std::uint64_t atUs, bool own);
    void PutOutSentences(const std::vector<std::string>& sentences);
    void TickTranslation(std::uint64_t nowUs);

    SeaTalkBus* m_bus;
    GatewaySettings m_settings;
    GatewaySinks& m_sinks;
    MonotonicClock& m_clock;
    TimeOfDayAt m_timeOfDay;
    SeaTalkToNmea m_toNmea;
    NmeaToSeaTalk m_toSeaTalk;
    bool m_stopped = false;
    bool m_portAway = false;  // since UseDevice found no device to start on
    bool m_notAcceptedSaid = false;
    std::uint64_t m_sentencesRefused = 0;
    std::uint64_t m_givenUp = 0;
    std::uint64_t m_heardAtOnce = 0;  // --no-port: datagrams taken as heard
    std::vector<BusEvent> m_events;  // reused between services
    std::vector<std::string> m_sentences;
    std::vector<TranslatedDatagram> m_translated;
    std::vector<std::string> m_notes;
};

}  // namespace vantrell
