// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gateway.h"

#include <utility>

#include "DatagramText.h"

namespace vantrell {

namespace {

// "1 s", "0.25 s", "1.2 s": to the millisecond, without trailing zeros.
std::string Seconds(std::uint64_t us) {
    // Rounds to the nearest millisecond: 1,234,567 us gives 1235 ms, so "1" and then "235", which
    // makes "1.235 s"; 250,000 us gives 250 ms, whose fraction "250" is trimmed to "0.25 s".
    const std::uint64_t ms = (us + 500) / 1000;
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the fraction's leading zeros: 5 ms gives "1005", then "005", so "0.005
        // s". The fraction is never all zeros here, so the trimming loop stops on a nonzero digit.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace

// m_toNmea takes its talker from the member m_settings, so m_settings must be declared before
// m_toNmea in the class for the moved-in value to be there already.
Gateway::Gateway(SeaTalkBus* bus, GatewaySettings settings, GatewaySinks& sinks, MonotonicClock& clock,
                 TimeOfDayAt timeOfDay)
    : m_bus(bus),
      m_settings(std::move(settings)),
      m_sinks(sinks),
      m_clock(clock),
      m_timeOfDay(std::move(timeOfDay)),
      m_toNmea(m_settings.talker) {}

// Framing problems are refused before any parsing. A parsed datagram goes to Put, and a sentence
// the parser ignores may be translated from NMEA instead.
void Gateway::OnLine(const std::string& source, const LineSplitter::Line& line) {
    switch (line.kind) {
        case LineSplitter::Line::Kind::TooLong:
            // The "..." marks that only the first part of the over-long line is quoted.
            return Refuse(source, line.text + "...",
                          "longer than the " + std::to_string(LineSplitter::kMaxSentenceLength) +
                              " characters of an NMEA sentence");
        case LineSplitter::Line::Kind::Unterminated:
            // Cut-off input can read as a shorter, valid datagram with a
            // wrong last byte: "...,01,F" for "...,01,FE".
            if (line.text.empty()) return;
            return Refuse(source, line.text, "the input ended inside it (no line end), so it may be cut short");
        case LineSplitter::Line::Kind::Stale:
            return Refuse(source, line.text,
                          "its line end did not come within " + Seconds(kPartialLineUs) + ", so it may be cut short");
        case LineSplitter::Line::Kind::Complete:
            break;
    }
    SentenceResult result = ParseSentence(line.text, m_settings.accept);
    switch (result.kind) {
        case SentenceResult::Kind::Ignored:
            // Without accept.nmea an ignored sentence is dropped without a word.
            if (m_settings.accept.nmea) Translate(source, line.text);
            return;
        case SentenceResult::Kind::NotAccepted:
            // Said once: a sender that writes both formats would otherwise
            // fill the log with a line per command.
            if (m_notAcceptedSaid) return;
            // The flag is set once and cleared nowhere in this code, so only the first such
            // sentence for this Gateway is logged.
            m_notAcceptedSaid = true;
            m_sinks.Info(source + ": passing over " + QuoteLine(line.text) + ": " + result.reason +
                         "; sentences of that format are passed over from now on, without a word");
            return;
        case SentenceResult::Kind::Refused:
            return Refuse(source, line.text, result.reason);
        case SentenceResult::Kind::Datagram:
            break;
    }
    // The stopped check comes after parsing, so malformed input is still refused with its own
    // reason while stopping.
    if (m_stopped) return Refuse(source, line.text, "the gateway is stopping");
    std::string why;
    if (!Put(std::move(result.datagram), why)) Refuse(source, line.text, why);
}

// m_translated and m_notes are shared buffers, cleared before each use. Notes are logged even when
// the sentence is then refused.
void Gateway::Translate(const std::string& source, const std::string& line) {
    m_translated.clear();
    m_notes.clear();
    const NmeaToSeaTalk::Result result = m_toSeaTalk.OnSentence(line, m_clock.NowUs(), m_translated, m_notes);
    for (const std::string& note : m_notes) m_sinks.Info(note);
    if (result.kind == NmeaToSeaTalk::Result::Kind::Refused) return Refuse(source, line, result.reason);
    if (m_translated.empty()) return;
    if (m_stopped) return Refuse(source, line, "the gateway is stopping");
    for (TranslatedDatagram& datagram : m_translated) {
        std::string why;
        // The first failed Put ends the loop, so the line gets one refusal and its later datagrams
        // are not sent.
        if (!Put(std::move(datagram.bytes), why)) return Refuse(source, line, why);
    }
}

// With no bus the datagram is counted as heard and put out at once, as though it had been received
// from the bus.
bool Gateway::Put(std::vector<std::uint8_t> datagram, std::string& why) {
    if (m_bus != nullptr) return m_bus->Submit(std::move(datagram), why);
    ++m_heardAtOnce;
    PutOut(datagram, m_clock.NowUs(), false);
    return true;
}

void Gateway::Refuse(const std::string& source, const std::string& line, const std::string& why) {
    // This count is the "sentences refused" figure in CountersText.
    ++m_sentencesRefused;
    m_sinks.Diagnostic(source + ": refused " + QuoteLine(line) + ": " + why);
}

// Runs both time-driven translations: sentences due from SeaTalk datagrams first, then datagrams
// due from NMEA sentences.
void Gateway::TickTranslation(std::uint64_t nowUs) {
    m_sentences.clear();
    m_toNmea.Tick(nowUs, m_sentences);
    PutOutSentences(m_sentences);
    m_translated.clear();
    m_notes.clear();
    m_toSeaTalk.Tick(nowUs, m_translated, m_notes);
    for (const std::string& note : m_notes) m_sinks.Info(note);
    for (TranslatedDatagram& datagram : m_translated) {
        // With the port away a line each second per kind would bury the
        // one that said so; the next second brings fresh values anyway.
        if (m_portAway) {
            ++m_givenUp;
            continue;
        }
        std::string why;
        // datagram.bytes is passed as an lvalue here, so Put gets a copy of the bytes.
        if (!Put(datagram.bytes, why)) {
            ++m_givenUp;
            m_sinks.Diagnostic("datagram " + HexBytes(datagram.bytes) + " from " + datagram.from + " not sent: " + why);
        }
    }
}

// Returns the bus's result, and true when there is no bus.
bool Gateway::Service() {
    // Translated datagrams whose second has come join the queue first, so
    // the bus's service below can start them at once.
    TickTranslation(m_clock.NowUs());
    if (m_bus == nullptr) return true;
    m_events.clear();
    const bool ok = m_bus->Service(m_events);
    for (const BusEvent& event : m_events) Report(event);
    return ok;
}

// The earliest deadline among the bus and the two translators; nullopt when none of them has one.
std::optional<std::uint64_t> Gateway::WakeAtUs() const {
    std::optional<std::uint64_t> wake = m_bus != nullptr ? m_bus->WakeAtUs() : std::nullopt;
    for (const std::optional<std::uint64_t> other : {m_toNmea.WakeAtUs(), m_toSeaTalk.WakeAtUs()}) {
        if (other && (!wake || *other < *wake)) wake = other;
    }
    return wake;
}

bool Gateway::UseDevice(SerialDevice& device) {
    m_events.clear();
    // With no bus this is false, so m_portAway is set and translated datagrams are counted as
    // given up.
    const bool ok = m_bus != nullptr && m_bus->Restart(device, m_events);
    for (const BusEvent& event : m_events) Report(event);
    m_portAway = !ok;
    return ok;
}

void Gateway::Stop() {
    // Stop runs only once; later calls return here.
    if (m_stopped) return;
    m_stopped = true;
    // The empty reason leaves the ": why" suffix off the message.
    GiveUpWaiting("");
}

void Gateway::GiveUpWaiting(const std::string& why) {
    // Counts queued datagrams from the bus and from the NMEA-to-SeaTalk translator together.
    const std::size_t dropped = (m_bus != nullptr ? m_bus->DropWaiting() : 0) + m_toSeaTalk.DropWaiting();
    m_givenUp += dropped;
    if (dropped != 0) {
        m_sinks.Diagnostic(std::to_string(dropped) + (dropped == 1 ? " datagram" : " datagrams") +
                           " waiting for the bus not sent" + (why.empty() ? "" : ": " + why));
    }
}

void Gateway::Report(const BusEvent& event) {
    const std::string datagram = "datagram " + HexBytes(event.datagram);
    switch (event.kind) {
        case BusEvent::Kind::Received:
            // The boat's own instrument wins: translation makes none of a
            // kind another talker sends.
            if (!event.datagram.empty()) m_toSeaTalk.OnHeard(event.datagram[0], event.atUs);
            return PutOut(event.datagram, event.atUs, false);
        case BusEvent::Kind::Sent:
            if (event.gapUs != 0) {
                const char* cause =
                    event.stoppedMeanwhile ? "the gateway was stopped (SIGSTOP) while it went out"
                    : m_settings.bRealTime ? "the gateway woke late even at real-time priority (a virtual machine's "
                                             "host, say), or the port was slow to empty its transmitter or to "
                                             "switch the parity"
                                           : "the machine was too busy to switch the parity in time, and the gateway "
                                             "runs without real-time priority";
                // The gap is rounded to whole milliseconds: 1,600 us shows as 2 ms.
                m_sinks.Diagnostic(datagram + " went out with " + std::to_string((event.gapUs + 500) / 1000) +
                                   " ms of idle line inside it (" + cause + "); a strict listener drops it");
            }
            // The gateway's own datagrams reach the outputs only with bEchoOwn, marked as own.
            if (m_settings.bEchoOwn) PutOut(event.datagram, event.atUs, true);
            return;
        case BusEvent::Kind::Dropped:
            // Drops are shown only in monitor mode and never reach Clients.
            if (m_settings.bMonitor && !event.datagram.empty()) {
                m_sinks.Output(FormatMonitorDrop(m_timeOfDay(event.atUs), event.datagram.data(),
                                                 event.datagram.size(), event.dropReason) +
                               "\n");
            }
            return;
        case BusEvent::Kind::GivenUp:
            ++m_givenUp;
            m_sinks.Diagnostic(datagram + " not sent: " + event.reason);
            return;
        case BusEvent::Kind::Expired:
            ++m_givenUp;
            m_sinks.Diagnostic(datagram + " not sent: it waited " + Seconds(event.waitedUs) +
                               " for the bus, as long as --max-age allows (" + Seconds(m_settings.maxAgeUs) +
                               "); a late command is worse than none");
            return;
        case BusEvent::Kind::Unconfirmed:
            ++m_givenUp;
            m_sinks.Diagnostic(datagram + " may already be on the bus: " + event.reason);
            return;
    }
}

void Gateway::PutOut(const std::vector<std::uint8_t>& datagram, std::uint64_t atUs, bool own) {
    // m_sentences is the shared buffer that TickTranslation also uses; its contents are already
    // put out before any Put can reach this point.
    m_sentences.clear();
    if (m_settings.output.stalk) m_sentences.push_back(FormatStalk(datagram.data(), datagram.size()));
    if (m_settings.output.nmea) m_toNmea.OnDatagram(datagram.data(), datagram.size(), atUs, m_sentences);
    for (const std::string& sentence : m_sentences) m_sinks.Clients(sentence);
    if (m_settings.bMonitor) {
        // In monitor mode the output gets one monitor line per datagram instead of the sentences,
        // while Clients still gets the sentences.
        m_sinks.Output(FormatMonitorLine(m_timeOfDay(atUs), datagram.data(), datagram.size(), own) + "\n");
    } else {
        for (const std::string& sentence : m_sentences) m_sinks.Output(sentence);
    }
}

void Gateway::PutOutSentences(const std::vector<std::string>& sentences) {
    for (const std::string& sentence : sentences) {
        m_sinks.Clients(sentence);
        // Translated sentences have no datagram of their own, so monitor mode shows nothing for
        // them on the output.
        if (!m_settings.bMonitor) m_sinks.Output(sentence);
    }
}

std::string Gateway::CountersText() const {
    BusCounters counters;
    if (m_bus != nullptr) {
        counters = m_bus->Counters();
    } else {
        // With no bus only the received count is known, taken from m_heardAtOnce.
        counters.received = m_heardAtOnce;
    }
    std::string text = FormatCounters(counters) + ", sentences refused " + std::to_string(m_sentencesRefused);
    // Translation figures are added only when NMEA input is accepted, because only then are
    // sentences translated.
    if (m_settings.accept.nmea) {
        const NmeaToSeaTalkCounts& translated = m_toSeaTalk.Counts();
        text += ", sentences translated " + std::to_string(translated.sentences) + " into " +
                std::to_string(translated.datagrams) + " datagrams, withheld " + std::to_string(translated.withheld) +
                " (another talker sends them), replaced " + std::to_string(translated.replaced);
    }
    return text;
}

}  // namespace vantrell
