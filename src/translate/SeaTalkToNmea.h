// SPDX-License-Identifier: GPL-3.0-or-later
// SeaTalk datagrams heard on the bus, as the standard NMEA 0183 sentences a
// plotter reads (OpenCPN, phone apps, displays): what the gateway puts out
// beside, or instead of, $STALK.
//
//   00          DPT, DBT
//   10 + 11     one MWV (relative); each alone when the other does not
//               follow within a second
//   20, 26      VHW, with the heading when one is current
//   21, 22, 25  VLW
//   23, 27      MTW
//   50 + 51, 58 GLL and RMC
//   52 + 53     VTG (53 is magnetic; true only where a variation is known)
//   54 + 56     ZDA
//   84, 89, 9C  HDM, and HDG with the variation of 99 once one is heard;
//               the rudder of 84 and 9C as RSA
//   85 (+ 82)   RMB, APB and XTE, with 82's waypoint name
//
// Some sentences need values from several datagrams (RMC a position, a
// speed, a course, a time and a date). Each value is kept with the time it
// was heard, and one not heard again for kStaleUs is no longer current: it
// is left out of later sentences (an empty field), never carried on as if
// it were; only the variation, which instruments send every ten seconds or
// so and which changes over months, stays current for a minute. A time of day goes on with the clock between its datagrams, so
// the RMC of a position heard half a second after a 54 says that half
// second, and the date turns over at midnight.
//
// Numbers keep the resolution of their datagram: a depth in tenths of a
// foot has two decimals in metres and fathoms, a course in half degrees
// one, a latitude from 58 three decimals of a minute and from 50 two.
//
// Times are microseconds on the caller's monotonic clock. No I/O; one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DatagramValues.h"
#include "StandardSentence.h"

namespace vantrell {

class SeaTalkToNmea {
public:
    // A value heard longer ago than this is no longer current.
    static constexpr std::uint64_t kStaleUs = 5000000;
    // How long one of 10 and 11 waits for the other.
    static constexpr std::uint64_t kPairWaitUs = 1000000;

    // talker: the talker ID of every sentence made ("II").
    explicit SeaTalkToNmea(std::string talker = "II");

    // Appends to sentences (each with CR LF) what the datagram
    // bytes[0..count), heard at nowUs, makes; nothing for a datagram with
    // no standard sentence (a keystroke, a lamp intensity) or of a wrong
    // length.
    void OnDatagram(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowUs,
                    std::vector<std::string>& sentences);

    // Appends what is due by nowUs: a wind angle or speed whose partner
    // did not come.
    void Tick(std::uint64_t nowUs, std::vector<std::string>& sentences);

    // When Tick has something to do; nothing while nothing waits.
    std::optional<std::uint64_t> WakeAtUs() const;

private:
    template <typename T>
    struct Heard {
        T value{};
        std::uint64_t atUs = 0;
        bool known = false;
        int decimals = 0;
        void Set(const T& v, std::uint64_t at, int places = 0) {
            value = v;
            atUs = at;
            known = true;
            decimals = places;
        }
        bool Current(std::uint64_t now) const { return known && now - atUs <= kStaleUs; }
    };

    void WaterSpeed(double knots, int decimals, std::uint64_t nowUs, std::vector<std::string>& sentences);
    void Wind(std::uint64_t nowUs, std::vector<std::string>& sentences);
    void Heading(double degrees, int decimals, std::optional<int> rudder, std::uint64_t nowUs,
                 std::vector<std::string>& sentences);
    void Position(std::uint64_t nowUs, std::vector<std::string>& sentences);
    void Log(std::uint64_t nowUs, std::vector<std::string>& sentences);
    void Route(const NavigationToWaypoint& route, int distanceDecimals, std::uint64_t nowUs,
               std::vector<std::string>& sentences);
    // The time and date now, from the last ones heard and the clock since.
    std::optional<UtcTime> TimeNow(std::uint64_t nowUs) const;
    std::optional<UtcDate> DateNow(std::uint64_t nowUs) const;
    std::optional<double> Variation(std::uint64_t nowUs) const;
    SentenceBuilder Make(const char* type) const { return SentenceBuilder(m_talker, type); }

    std::string m_talker;
    Heard<int> m_variation;
    Heard<double> m_heading;  // magnetic
    Heard<double> m_windAngle;
    Heard<double> m_windSpeed;
    Heard<GeoAngle> m_latitude;
    Heard<GeoAngle> m_longitude;
    Heard<double> m_speedOverGround;
    Heard<double> m_course;  // magnetic
    Heard<GpsTime> m_time;
    Heard<GpsDate> m_date;
    Heard<double> m_trip;
    Heard<double> m_total;
    Heard<std::string> m_waypoint;
};

}  // namespace vantrell
