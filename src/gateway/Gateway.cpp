// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gateway.h"

#include <utility>

#include "DatagramText.h"

namespace vantrell {

Gateway::Gateway(SeaTalkBus& bus, GatewaySettings settings, GatewaySinks& sinks, TimeOfDayAt timeOfDay)
    : m_bus(bus), m_settings(settings), m_sinks(sinks), m_timeOfDay(std::move(timeOfDay)) {}

void Gateway::OnLine(const std::string& source, const LineSplitter::Line& line) {
    switch (line.kind) {
        case LineSplitter::Line::Kind::TooLong:
            return Refuse(source, line.text + "...",
                          "longer than the " + std::to_string(LineSplitter::kMaxSentenceLength) +
                              " characters of an NMEA sentence");
        case LineSplitter::Line::Kind::Unterminated:
            // Cut-off input can read as a shorter, valid datagram with a
            // wrong last byte: "...,01,F" for "...,01,FE".
            if (line.text.empty()) return;
            return Refuse(source, line.text, "the input ended inside it (no line end), so it may be cut short");
        case LineSplitter::Line::Kind::Complete:
            break;
    }
    SentenceResult result = ParseSentence(line.text, m_settings.accept);
    switch (result.kind) {
        case SentenceResult::Kind::Ignored:
            return;
        case SentenceResult::Kind::NotAccepted:
            // Said once: a sender that writes both formats would otherwise
            // fill the log with a line per command.
            if (m_notAcceptedSaid) return;
            m_notAcceptedSaid = true;
            m_sinks.Diagnostic(source + ": passing over " + QuoteLine(line.text) + ": " + result.reason +
                               "; sentences of that format are passed over from now on, without a word");
            return;
        case SentenceResult::Kind::Refused:
            return Refuse(source, line.text, result.reason);
        case SentenceResult::Kind::Datagram:
            break;
    }
    if (m_stopped) return Refuse(source, line.text, "the gateway is stopping");
    std::string why;
    if (!m_bus.Submit(std::move(result.datagram), why)) Refuse(source, line.text, why);
}

void Gateway::Refuse(const std::string& source, const std::string& line, const std::string& why) {
    ++m_sentencesRefused;
    m_sinks.Diagnostic(source + ": refused " + QuoteLine(line) + ": " + why);
}

bool Gateway::Service() {
    m_events.clear();
    const bool ok = m_bus.Service(m_events);
    for (const BusEvent& event : m_events) Report(event);
    return ok;
}

void Gateway::Stop() {
    if (m_stopped) return;
    m_stopped = true;
    const std::size_t dropped = m_bus.DropWaiting();
    m_givenUp += dropped;
    if (dropped != 0) {
        m_sinks.Diagnostic(std::to_string(dropped) + (dropped == 1 ? " datagram" : " datagrams") +
                           " waiting for the bus not sent");
    }
}

void Gateway::Report(const BusEvent& event) {
    switch (event.kind) {
        case BusEvent::Kind::Received:
            return PutOut(event.datagram, event.atUs, false);
        case BusEvent::Kind::Sent:
            if (!event.reason.empty()) m_sinks.Diagnostic("datagram " + HexBytes(event.datagram) + " " + event.reason);
            if (m_settings.bEchoOwn) PutOut(event.datagram, event.atUs, true);
            return;
        case BusEvent::Kind::Dropped:
            if (m_settings.bMonitor && !event.datagram.empty()) {
                m_sinks.Output(FormatMonitorDrop(m_timeOfDay(event.atUs), event.datagram.data(),
                                                 event.datagram.size(), event.dropReason) +
                               "\n");
            }
            return;
        case BusEvent::Kind::Refused:
            ++m_givenUp;
            m_sinks.Diagnostic("datagram " + HexBytes(event.datagram) + " not sent: " + event.reason);
            return;
    }
}

void Gateway::PutOut(const std::vector<std::uint8_t>& datagram, std::uint64_t atUs, bool own) {
    const std::string sentence = FormatStalk(datagram.data(), datagram.size());
    m_sinks.Clients(sentence);
    if (m_settings.bMonitor) {
        m_sinks.Output(FormatMonitorLine(m_timeOfDay(atUs), datagram.data(), datagram.size(), own) + "\n");
    } else {
        m_sinks.Output(sentence);
    }
}

std::string Gateway::CountersText() const {
    return FormatCounters(m_bus.Counters()) + ", sentences refused " + std::to_string(m_sentencesRefused);
}

}  // namespace vantrell
