// SPDX-License-Identifier: GPL-3.0-or-later
#include "NmeaToSeaTalk.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "DatagramCatalogue.h"
#include "DatagramText.h"

namespace vantrell {

namespace {

// Depth is carried in feet, so DPT and DBT metres are divided by this: 3.048 m becomes 10 ft.
constexpr double kMetresPerFoot = 0.3048;
// A variation changes over months: one an RMC gave in the last minute
// still serves a VTG without a magnetic course.
constexpr std::uint64_t kVariationUs = 60000000;

GpsTime TimeOf(const UtcTime& time) { return GpsTime{time.hour, time.minute, static_cast<unsigned>(time.second)}; }

// std::fmod keeps the sign of its first argument, so a negative remainder is moved up by a turn:
// -10 gives 350, 370 gives 10 and 360 gives 0, always within [0, 360).
double Normalised(double degrees) {
    double value = std::fmod(degrees, 360.0);
    return value < 0 ? value + 360.0 : value;
}

}  // namespace

// Emit checks every value against this list before anything is encoded, and a command not listed
// here is dropped there without a note.
bool IsDataDatagram(std::uint8_t command) {
    switch (command) {
        case 0x00:  // depth
        case 0x10:  // apparent wind angle
        case 0x11:  // apparent wind speed
        case 0x20:  // speed through water
        case 0x21:  // trip
        case 0x22:  // log
        case 0x25:  // log and trip
        case 0x27:  // water temperature
        case 0x50:  // latitude
        case 0x51:  // longitude
        case 0x52:  // speed over ground
        case 0x53:  // course over ground
        case 0x54:  // time
        case 0x56:  // date
        case 0x82:  // target waypoint name
        case 0x85:  // navigation to waypoint
            return true;
        default:
            return false;
    }
}

// Parses the line, turns what it carries into values, checks that every value fits, and only then
// emits them in order. Any early return leaves the Result at its default kind, Ignored.
NmeaToSeaTalk::Result NmeaToSeaTalk::OnSentence(std::string_view line, std::uint64_t nowUs,
                                                std::vector<TranslatedDatagram>& out,
                                                std::vector<std::string>& notes) {
    Result result;
    const StandardResult parsed = ParseStandardSentence(line);
    if (parsed.kind == StandardResult::Kind::Ignored) return result;
    if (parsed.kind == StandardResult::Kind::Refused) {
        result.kind = Result::Kind::Refused;
        result.reason = parsed.reason;
        return result;
    }

    std::vector<DatagramValue> values;
    const StandardSentence& sentence = parsed.sentence;
    if (const auto* fix = std::get_if<FixSentence>(&sentence)) {
        if (!fix->valid) return result;
        // Only a valid fix that carries a variation updates it. The stored variation then also
        // serves later RMCs and VTGs without one, for kVariationUs.
        if (fix->variationEast) {
            m_variation.value = *fix->variationEast;
            m_variation.atUs = nowUs;
            m_variation.known = true;
        }
        if (fix->time) values.push_back(TimeOf(*fix->time));
        if (fix->latitude) values.push_back(Latitude{fix->latitude->degrees, fix->latitude->minutes, fix->latitude->negative});
        if (fix->longitude) values.push_back(Longitude{fix->longitude->degrees, fix->longitude->minutes, !fix->longitude->negative});
        if (fix->speedKnots) values.push_back(SpeedOverGround{*fix->speedKnots});
        // A true course of 10 with a variation of 15 east gives 10 - 15 = -5, normalised to a
        // magnetic 355. The unsigned subtraction relies on nowUs never running behind atUs.
        const bool variation = m_variation.known && nowUs - m_variation.atUs <= kVariationUs;
        if (fix->courseTrue && variation) values.push_back(MagneticCourseOverGround{Normalised(*fix->courseTrue - m_variation.value)});
        if (fix->date) values.push_back(GpsDate{fix->date->year, fix->date->month, fix->date->day});
    } else if (const auto* vtg = std::get_if<VtgSentence>(&sentence)) {
        if (!vtg->valid) return result;
        const bool variation = m_variation.known && nowUs - m_variation.atUs <= kVariationUs;
        // A magnetic course the VTG gives itself wins over one derived from its true course and a
        // remembered variation.
        if (vtg->courseMagnetic) {
            values.push_back(MagneticCourseOverGround{Normalised(*vtg->courseMagnetic)});
        } else if (vtg->courseTrue && variation) {
            values.push_back(MagneticCourseOverGround{Normalised(*vtg->courseTrue - m_variation.value)});
        }
        if (vtg->speedKnots) values.push_back(SpeedOverGround{*vtg->speedKnots});
    } else if (const auto* zda = std::get_if<ZdaSentence>(&sentence)) {
        if (zda->time) values.push_back(TimeOf(*zda->time));
        if (zda->date) values.push_back(GpsDate{zda->date->year, zda->date->month, zda->date->day});
    } else if (const auto* depth = std::get_if<DepthSentence>(&sentence)) {
        if (depth->metres) values.push_back(Depth{*depth->metres / kMetresPerFoot});
    } else if (const auto* wind = std::get_if<MwvSentence>(&sentence)) {
        // True wind has no datagram of its own on SeaTalk 1.
        if (!wind->valid || !wind->relative) return result;
        if (wind->angle) values.push_back(ApparentWindAngle{Normalised(*wind->angle)});
        if (wind->speedKnots) values.push_back(ApparentWindSpeed{*wind->speedKnots});
    } else if (const auto* water = std::get_if<VhwSentence>(&sentence)) {
        if (water->speedKnots) values.push_back(SpeedThroughWater{*water->speedKnots});
    } else if (const auto* log = std::get_if<VlwSentence>(&sentence)) {
        // Both readings go in one datagram; when only one is present it goes alone.
        if (log->totalNauticalMiles && log->tripNauticalMiles) {
            values.push_back(TotalAndTripLog{*log->totalNauticalMiles, *log->tripNauticalMiles});
        } else if (log->totalNauticalMiles) {
            values.push_back(TotalMileage{*log->totalNauticalMiles});
        } else if (log->tripNauticalMiles) {
            values.push_back(TripMileage{*log->tripNauticalMiles});
        }
    } else if (const auto* temperature = std::get_if<MtwSentence>(&sentence)) {
        if (temperature->celsius) values.push_back(WaterTemperature{*temperature->celsius});
    } else if (const auto* route = std::get_if<RouteSentence>(&sentence)) {
        // Route sentences each carry only some fields, so the fields are remembered and combined.
        // An XTE and then a BWC within kHeldUs (5 s) make an 85 with both cross-track error and
        // bearing.
        if (!route->valid) return result;
        if (route->crossTrackNauticalMiles) {
            m_crossTrack = {*route->crossTrackNauticalMiles, nowUs, true};
            // The side to steer and the bearing reference are stored only with their values, but
            // they are copied into every 85 whether or not those values are still current.
            m_steerRight = route->steerRight;
        }
        if (route->bearingDegrees) {
            m_bearing = {Normalised(*route->bearingDegrees), nowUs, true};
            m_bearingTrue = route->bearingTrue;
        }
        if (route->distanceNauticalMiles) m_distance = {*route->distanceNauticalMiles, nowUs, true};
        if (!route->waypoint.empty()) m_waypoint = {route->waypoint, nowUs, true};
        // An 85 goes out for each valid route sentence, holding only the fields heard within
        // kHeldUs; a field older than that is left unset.
        NavigationToWaypoint navigation;
        if (m_crossTrack.Current(nowUs)) navigation.crossTrackNauticalMiles = m_crossTrack.value;
        navigation.steerRight = m_steerRight;
        if (m_bearing.Current(nowUs)) navigation.bearingDegrees = m_bearing.value;
        navigation.bearingTrue = m_bearingTrue;
        if (m_distance.Current(nowUs)) navigation.distanceNauticalMiles = m_distance.value;
        values.push_back(navigation);
        // The reference has 82 follow 85 when the waypoint changes; it
        // goes with each 85 here, so a pilot that came on later learns it.
        if (m_waypoint.Current(nowUs)) values.push_back(WaypointName{WaypointNameFor(m_waypoint.value)});
    }

    // All or nothing: a value that does not fit refuses the sentence.
    for (const DatagramValue& value : values) {
        // Every value is checked before any is emitted, so a refused sentence adds nothing to out.
        // The variation and route values stored above stay stored all the same.
        std::string why;
        if (!FitsDatagram(value, why)) {
            result.kind = Result::Kind::Refused;
            result.reason = why;
            return result;
        }
    }
    // A sentence that yielded no value, such as a ZDA with neither time nor date, stays Ignored
    // and is not counted.
    if (values.empty()) return result;
    ++m_counts.sentences;
    for (const DatagramValue& value : values) Emit(value, parsed.type, nowUs, out, notes);
    result.kind = Result::Kind::Translated;
    return result;
}

// True while another talker sent this command within kHeldUs: heard at 10 s, our datagram is
// withheld at 14.9 s and allowed at 15.1 s. The note is made once for the kind and never again,
// because said is never cleared.
bool NmeaToSeaTalk::Held(Kind& kind, std::uint8_t command, const std::string& from, std::uint64_t nowUs,
                         std::vector<std::string>& notes) {
    if (!kind.heard || nowUs - kind.heardUs > kHeldUs) return false;
    ++m_counts.withheld;
    if (!kind.said) {
        kind.said = true;
        const DatagramKind* known = FindDatagramKind(command);
        notes.push_back("another talker on the bus sends " + HexByte(command) + " (" +
                        (known != nullptr ? known->name : "?") + "): " + from +
                        " is not translated into it while it does; said once");
    }
    // A datagram of this kind still waiting is thrown away too, so Tick cannot send it later over
    // the other talker.
    if (kind.waiting) {
        kind.waiting.reset();
        --m_waiting;
    }
    return true;
}

void NmeaToSeaTalk::Emit(const DatagramValue& value, const std::string& from, std::uint64_t nowUs,
                         std::vector<TranslatedDatagram>& out, std::vector<std::string>& notes) {
    const std::uint8_t command = CommandOf(value);
    if (!IsDataDatagram(command)) return;  // never a command, a keystroke or a status
    Kind& kind = m_kinds[command];
    if (Held(kind, command, from, nowUs, notes)) return;
    TranslatedDatagram datagram{EncodeDatagram(value), from};
    // The first of a kind goes at once. After that, one goes only a full interval after the last
    // one sent: sent at 2.0 s, the next one made at 2.4 s waits until 3.0 s.
    if (!kind.sent || nowUs - kind.sentUs >= kIntervalUs) {
        kind.sent = true;
        kind.sentUs = nowUs;
        ++m_counts.datagrams;
        out.push_back(std::move(datagram));
        return;
    }
    // Replacing keeps at most one waiting datagram per kind, so m_waiting counts kinds, not
    // datagrams.
    if (kind.waiting) {
        ++m_counts.replaced;
    } else {
        ++m_waiting;
    }
    kind.waiting = std::move(datagram);
    // m_made only grows, so order ranks waiting datagrams across all kinds. An 82 made after its
    // 85 from the same sentence sorts after it, and a replacement moves behind those made before
    // it.
    kind.order = ++m_made;
}

void NmeaToSeaTalk::OnHeard(std::uint8_t command, std::uint64_t nowUs) {
    Kind& kind = m_kinds[command];
    kind.heard = true;
    kind.heardUs = nowUs;
}

void NmeaToSeaTalk::Tick(std::uint64_t nowUs, std::vector<TranslatedDatagram>& out, std::vector<std::string>& notes) {
    if (m_waiting == 0) return;
    // Those due, in the order they were made (82 after its 85).
    std::vector<std::pair<std::uint64_t, std::size_t>> due;
    for (std::size_t command = 0; command < m_kinds.size(); ++command) {
        const Kind& kind = m_kinds[command];
        // A waiting kind always has sent set, because the first datagram of a kind is never made
        // to wait, so sentUs is a real sending time here.
        if (kind.waiting && nowUs - kind.sentUs >= kIntervalUs) due.emplace_back(kind.order, command);
    }
    // The orders are unique, so sorting the pairs sorts by order alone.
    std::sort(due.begin(), due.end());
    for (const auto& [order, command] : due) {
        Kind& kind = m_kinds[command];
        // A copy of the sentence type is taken first, because Held may reset kind.waiting.
        const std::string from = kind.waiting->from;
        // A kind heard from another talker while its datagram waited is dropped here rather than
        // sent.
        if (Held(kind, static_cast<std::uint8_t>(command), from, nowUs, notes)) continue;
        kind.sentUs = nowUs;
        ++m_counts.datagrams;
        out.push_back(std::move(*kind.waiting));
        kind.waiting.reset();
        --m_waiting;
    }
}

std::optional<std::uint64_t> NmeaToSeaTalk::WakeAtUs() const {
    if (m_waiting == 0) return std::nullopt;
    std::optional<std::uint64_t> wake;
    for (const Kind& kind : m_kinds) {
        // The earliest due time among waiting kinds; it may already lie before the caller's now
        // when Tick has run late.
        if (kind.waiting && (!wake || kind.sentUs + kIntervalUs < *wake)) wake = kind.sentUs + kIntervalUs;
    }
    return wake;
}

// Dropped datagrams are not counted as replaced. The sending times stay as they were, so the
// one-second spacing still holds for what comes next.
std::size_t NmeaToSeaTalk::DropWaiting() {
    const std::size_t dropped = m_waiting;
    for (Kind& kind : m_kinds) kind.waiting.reset();
    m_waiting = 0;
    return dropped;
}

}  // namespace vantrell
