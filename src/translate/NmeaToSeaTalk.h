// SPDX-License-Identifier: GPL-3.0-or-later
// Standard NMEA 0183 sentences, from a plotter or a GPS, as SeaTalk
// datagrams for the bus: what the gateway takes in with --accept nmea.
//
//   RMB, APB, XTE, BWC, BWR  85 (cross-track error, the side to steer,
//                            bearing true or magnetic, distance, the flags
//                            of the values present) and 82 (the waypoint's
//                            name), so that a pilot's Track mode follows a
//                            plotter's route
//   DPT, DBT                 00
//   MWV (relative)           10 and 11
//   VHW                      20
//   VLW                      25 (21 or 22 when it has only one of the two)
//   MTW                      27
//   RMC, GLL, GGA            50, 51, 54; RMC also 52, 53 and 56
//   VTG                      52, 53
//   ZDA                      54, 56
//
// 53 is magnetic: VTG's magnetic course, or a true course less a variation
// (RMC's own, or the last one an RMC gave in the last minute); without
// one, no 53.
//
// Rules for a bus shared with an autopilot:
//   - Only data datagrams come out of here, the kinds listed above: never
//     a keystroke, a command or a pilot's status (84, 86, 87, 88, 91, 92,
//     93 ...). Those reach the bus only as explicit $STALK. IsDataDatagram
//     is the one list, and every datagram is checked against it on its way
//     out.
//   - A kind another talker on the bus sends (heard within kHeldUs) is not
//     made: the boat's own instrument wins, and a SignalK that feeds our own
//     translated sentences back cannot loop. Said once for each kind, and
//     counted.
//   - At most one datagram of each kind a second, as SeaTalk instruments
//     send them: one made sooner waits, and a newer one of the same kind
//     takes its place, so the newest value wins and none is sent late twice.
//   - A sentence whose status says void (RMC, GLL, RMB, APB, XTE with V; a
//     GGA without a fix; a mode indicator N) makes nothing. A sentence with
//     a bad checksum, a field that is not a number or a value its datagram
//     cannot carry is refused whole, with why.
//
// Times are microseconds on the caller's monotonic clock. No I/O; one
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DatagramValues.h"
#include "StandardSentence.h"

namespace vantrell {

// True for the datagrams translation may put on the bus.
bool IsDataDatagram(std::uint8_t command);

struct TranslatedDatagram {
    std::vector<std::uint8_t> bytes;
    std::string from;  // the sentence type it came from: "RMB"
};

struct NmeaToSeaTalkCounts {
    std::uint64_t sentences = 0;  // standard sentences translated
    std::uint64_t datagrams = 0;  // datagrams handed on for the bus
    std::uint64_t withheld = 0;   // not made: another talker sends that kind
    std::uint64_t replaced = 0;   // waiting for their second, replaced by a newer one
};

class NmeaToSeaTalk {
public:
    // Another talker's datagrams of a kind hold it this long.
    static constexpr std::uint64_t kHeldUs = 5000000;
    // At most one datagram of a kind in this time.
    static constexpr std::uint64_t kIntervalUs = 1000000;

    struct Result {
        enum class Kind { Translated, Refused, Ignored } kind = Kind::Ignored;
        std::string reason;  // Refused: why
    };

    // Reads a line (without its line end) received at nowUs. Datagrams
    // due now are appended to out; notes (a kind withheld, said once) to
    // notes. Ignored: not a standard sentence with a datagram (a $GPGSV, a
    // true wind), or one whose status says void.
    Result OnSentence(std::string_view line, std::uint64_t nowUs, std::vector<TranslatedDatagram>& out,
                      std::vector<std::string>& notes);

    // A datagram another talker put on the bus, heard at nowUs.
    void OnHeard(std::uint8_t command, std::uint64_t nowUs);

    // Appends the datagrams whose second has come by nowUs.
    void Tick(std::uint64_t nowUs, std::vector<TranslatedDatagram>& out, std::vector<std::string>& notes);

    // When Tick has one to hand on; nothing while none waits.
    std::optional<std::uint64_t> WakeAtUs() const;

    // Gives up the datagrams waiting for their second; returns how many.
    std::size_t DropWaiting();
    bool Waiting() const { return m_waiting != 0; }

    const NmeaToSeaTalkCounts& Counts() const { return m_counts; }

private:
    struct Kind {
        std::uint64_t sentUs = 0;
        bool sent = false;
        std::uint64_t heardUs = 0;
        bool heard = false;
        bool said = false;  // withheld, and said so
        std::optional<TranslatedDatagram> waiting;
        std::uint64_t order = 0;  // of waiting, among those waiting: they go out in the order made
    };
    template <typename T>
    struct Value {
        T value{};
        std::uint64_t atUs = 0;
        bool known = false;
        bool Current(std::uint64_t now) const { return known && now - atUs <= kHeldUs; }
    };

    void Emit(const DatagramValue& value, const std::string& from, std::uint64_t nowUs,
              std::vector<TranslatedDatagram>& out, std::vector<std::string>& notes);
    bool Held(Kind& kind, std::uint8_t command, const std::string& from, std::uint64_t nowUs,
              std::vector<std::string>& notes);

    std::array<Kind, 256> m_kinds{};
    std::size_t m_waiting = 0;
    std::uint64_t m_made = 0;
    Value<double> m_variation;  // east positive, from RMC
    // The route as the last sentences gave it.
    Value<double> m_crossTrack;
    bool m_steerRight = false;
    Value<double> m_bearing;
    bool m_bearingTrue = true;
    Value<double> m_distance;
    Value<std::string> m_waypoint;
    NmeaToSeaTalkCounts m_counts;
};

}  // namespace vantrell
