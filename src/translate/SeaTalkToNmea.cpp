// SPDX-License-Identifier: GPL-3.0-or-later
#include "SeaTalkToNmea.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace vantrell {

namespace {

// Depth in feet becomes metres and fathoms with these: 10.0 ft gives 10.0 × 0.3048 = 3.048,
// written "3.05" m, and 10.0 / 6 = 1.666…, written "1.67" fathoms.
constexpr double kMetresPerFoot = 0.3048;
constexpr double kFeetPerFathom = 6.0;
constexpr double kKilometresPerNauticalMile = 1.852;
// Used to wrap a time of day past midnight in TimeNow and, halved, to spot a midnight crossing
// between two times.
constexpr std::uint64_t kSecondsPerDay = 86400;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month outside 1..12 gets 31 days, so kDays is never indexed out of range; February gives 29
// only in a leap year.
unsigned DaysIn(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Adds one day and carries into month and year: 28 Feb 2023 becomes 1 Mar 2023, 31 Dec 2023
// becomes 1 Jan 2024.
GpsDate NextDay(GpsDate date) {
    if (++date.day > DaysIn(date.year, date.month)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    return date;
}

// Seconds since midnight, 0..86399 for a valid time: 23:59:30 gives 23 × 3600 + 59 × 60 + 30 =
// 86370.
std::uint64_t SecondOfDay(const GpsTime& time) { return time.hour * 3600u + time.minute * 60u + time.second; }

// negative marks south or west; callers pass south for a latitude and !east for a longitude.
GeoAngle Geo(unsigned degrees, double minutes, bool negative) { return GeoAngle{degrees, minutes, negative}; }

// std::fmod keeps the sign of its first argument, so negatives are lifted by 360: −10 gives 350,
// 370 gives 10, 360 gives 0.
double Normalised(double degrees) {
    double value = std::fmod(degrees, 360.0);
    return value < 0 ? value + 360.0 : value;
}

}  // namespace

SeaTalkToNmea::SeaTalkToNmea(std::string talker) : m_talker(std::move(talker)) {}

void SeaTalkToNmea::OnDatagram(const std::uint8_t* bytes, std::size_t count, std::uint64_t nowUs,
                               std::vector<std::string>& sentences) {
    // A datagram that decodes to no value appends nothing and changes no state.
    const std::optional<DatagramValue> value = DecodeDatagram(bytes, count);
    if (!value) return;
    if (const auto* depth = std::get_if<Depth>(&*value)) {
        // A defective transducer produces no depth sentence at all, not one with empty fields.
        if (depth->transducerDefective) return;
        const double metres = depth->feet * kMetresPerFoot;
        // DPT gets the depth in metres and an empty offset field.
        sentences.push_back(Make("DPT").Number(metres, 2).Text("").Finish());
        // DBT gives the same depth three ways: feet with one decimal, metres and fathoms with two.
        sentences.push_back(Make("DBT")
                                .Number(depth->feet, 1)
                                .Text("f")
                                .Number(metres, 2)
                                .Text("M")
                                .Number(depth->feet / kFeetPerFathom, 2)
                                .Text("F")
                                .Finish());
    } else if (const auto* angle = std::get_if<ApparentWindAngle>(&*value)) {
        // The forced time lies more than kPairWaitUs past any value already held, so Tick sends
        // the waiting angle (and any waiting speed) as a lone MWV before the new angle replaces
        // it.
        if (m_windAngle.known) Tick(nowUs + kPairWaitUs + 1, sentences);  // a second angle: the first goes alone
        m_windAngle.Set(angle->degrees, nowUs, 1);
        // Sends MWV now only if a speed heard within kPairWaitUs waits; otherwise the angle waits
        // for its partner or for Tick.
        Wind(nowUs, sentences);
    } else if (const auto* speed = std::get_if<ApparentWindSpeed>(&*value)) {
        // Same as for the angle: a second speed flushes the first alone.
        if (m_windSpeed.known) Tick(nowUs + kPairWaitUs + 1, sentences);
        m_windSpeed.Set(speed->knots, nowUs, 1);
        Wind(nowUs, sentences);
    } else if (const auto* water = std::get_if<SpeedThroughWater>(&*value)) {
        WaterSpeed(water->knots, 1, nowUs, sentences);
    } else if (const auto* precise = std::get_if<SpeedThroughWaterPrecise>(&*value)) {
        // An invalid precise reading produces no VHW; a valid one keeps two decimals against the
        // plain reading's one.
        if (precise->valid) WaterSpeed(precise->knots, 2, nowUs, sentences);
    } else if (const auto* trip = std::get_if<TripMileage>(&*value)) {
        // Trip is kept with two decimals and total with one; each arrival sends a VLW carrying
        // whichever of the two is still current.
        m_trip.Set(trip->nauticalMiles, nowUs, 2);
        Log(nowUs, sentences);
    } else if (const auto* total = std::get_if<TotalMileage>(&*value)) {
        m_total.Set(total->nauticalMiles, nowUs, 1);
        Log(nowUs, sentences);
    } else if (const auto* both = std::get_if<TotalAndTripLog>(&*value)) {
        m_total.Set(both->totalNauticalMiles, nowUs, 1);
        m_trip.Set(both->tripNauticalMiles, nowUs, 2);
        Log(nowUs, sentences);
    } else if (const auto* whole = std::get_if<WaterTemperatureWhole>(&*value)) {
        // A defective sensor produces no MTW; the whole-degree reading goes out with no decimals.
        if (whole->sensorDefective) return;
        sentences.push_back(Make("MTW").Number(whole->celsius, 0).Text("C").Finish());
    } else if (const auto* temperature = std::get_if<WaterTemperature>(&*value)) {
        sentences.push_back(Make("MTW").Number(temperature->celsius, 1).Text("C").Finish());
    } else if (const auto* latitude = std::get_if<Latitude>(&*value)) {
        // A latitude alone sends nothing; it waits for a longitude, which triggers Position.
        m_latitude.Set(Geo(latitude->degrees, latitude->minutes, latitude->south), nowUs, 2);
    } else if (const auto* longitude = std::get_if<Longitude>(&*value)) {
        m_longitude.Set(Geo(longitude->degrees, longitude->minutes, !longitude->east), nowUs, 2);
        Position(nowUs, sentences);
    } else if (const auto* raw = std::get_if<RawPosition>(&*value)) {
        // Both halves of this position carry three decimals of a minute and are stored with one
        // timestamp, so Position finds both current.
        m_latitude.Set(Geo(raw->latitude.degrees, raw->latitude.minutes, raw->latitude.south), nowUs, 3);
        m_longitude.Set(Geo(raw->longitude.degrees, raw->longitude.minutes, !raw->longitude.east), nowUs, 3);
        Position(nowUs, sentences);
    } else if (const auto* sog = std::get_if<SpeedOverGround>(&*value)) {
        // Kept only for VTG and RMC; a speed alone sends nothing.
        m_speedOverGround.Set(sog->knots, nowUs, 1);
    } else if (const auto* course = std::get_if<MagneticCourseOverGround>(&*value)) {
        m_course.Set(course->degrees, nowUs, 1);
        // The true course is the magnetic one plus the variation (east positive): 120 magnetic
        // with −3 gives 117 true; with no variation the true field is empty. Speed fields stay
        // empty unless a speed over ground is current; 6.0 kn gives 6.0 × 1.852 = 11.112, written
        // "11.11" km/h.
        const std::optional<double> variation = Variation(nowUs);
        const bool ground = m_speedOverGround.Current(nowUs);
        sentences.push_back(Make("VTG")
                                .Angle(variation ? std::optional<double>(course->degrees + *variation) : std::nullopt, 1)
                                .Text("T")
                                .Angle(course->degrees, 1)
                                .Text("M")
                                .Number(ground ? std::optional<double>(m_speedOverGround.value) : std::nullopt, 1)
                                .Text("N")
                                .Number(ground ? std::optional<double>(m_speedOverGround.value * kKilometresPerNauticalMile)
                                              : std::nullopt,
                                        2)
                                .Text("K")
                                .Text("A")
                                .Finish());
    } else if (const auto* time = std::get_if<GpsTime>(&*value)) {
        // Past midnight since the last time: the date heard before it has
        // turned over too, until a 56 says otherwise.
        if (m_time.known && m_date.known && m_date.atUs <= m_time.atUs &&
            SecondOfDay(*time) + kSecondsPerDay / 2 < SecondOfDay(m_time.value)) {
            // Example: last time 23:59:58 (86398), new time 00:00:01 (1); 1 + 43200 < 86398, so a
            // date heard before the old time moves to the next day.
            m_date.value = NextDay(m_date.value);
        }
        m_time.Set(*time, nowUs);
        // ZDA goes out only while a date is current; TimeNow is current here because the time was
        // just set.
        const std::optional<UtcDate> date = DateNow(nowUs);
        if (date) {
            char day[4], month[4], year[8];
            // The modulo keeps day and month to two digits and the year to four, so each fits its
            // buffer with the terminator; the two "00" fields are the zone hours and minutes.
            std::snprintf(day, sizeof day, "%02u", date->day % 100);
            std::snprintf(month, sizeof month, "%02u", date->month % 100);
            std::snprintf(year, sizeof year, "%04u", date->year % 10000);
            sentences.push_back(
                Make("ZDA").Time(TimeNow(nowUs)).Text(day).Text(month).Text(year).Text("00").Text("00").Finish());
        }
    } else if (const auto* date = std::get_if<GpsDate>(&*value)) {
        // A date alone sends nothing; the next time makes the ZDA and DateNow moves it on at
        // midnight.
        m_date.Set(*date, nowUs);
    } else if (const auto* status = std::get_if<AutopilotStatus>(&*value)) {
        // Headings with a rudder angle are whole degrees and also give RSA; the compass heading
        // keeps one decimal and has no rudder.
        Heading(status->headingDegrees, 0, status->rudderDegrees, nowUs, sentences);
    } else if (const auto* compass = std::get_if<CompassHeading>(&*value)) {
        Heading(compass->degrees, 1, std::nullopt, nowUs, sentences);
    } else if (const auto* rudder = std::get_if<HeadingAndRudder>(&*value)) {
        Heading(rudder->headingDegrees, 0, rudder->rudderDegrees, nowUs, sentences);
    } else if (const auto* variation = std::get_if<MagneticVariation>(&*value)) {
        // Stored as whole degrees, east positive and west negative; Variation turns it into a
        // double.
        m_variation.Set(variation->degreesEast, nowUs);
    } else if (const auto* name = std::get_if<WaypointName>(&*value)) {
        // Kept for Route, which uses the name only while it is current.
        m_waypoint.Set(name->name, nowUs);
    } else if (const auto* route = std::get_if<NavigationToWaypoint>(&*value)) {
        // The distance gets two decimals when bit 0x10 of byte 6 of the raw datagram is set,
        // otherwise one.
        Route(*route, (bytes[6] & 0x10) != 0 ? 2 : 1, nowUs, sentences);
    }
}

// The heading fields are filled only while a heading is current, with that heading's own decimals;
// true only with a variation as well. Speed: 5.0 kn gives 9.26 km/h.
void SeaTalkToNmea::WaterSpeed(double knots, int decimals, std::uint64_t nowUs, std::vector<std::string>& sentences) {
    const bool heading = m_heading.Current(nowUs);
    const std::optional<double> variation = Variation(nowUs);
    sentences.push_back(
        Make("VHW")
            .Angle(heading && variation ? std::optional<double>(m_heading.value + *variation) : std::nullopt,
                   m_heading.decimals)
            .Text("T")
            .Angle(heading ? std::optional<double>(m_heading.value) : std::nullopt, m_heading.decimals)
            .Text("M")
            .Number(knots, decimals)
            .Text("N")
            .Number(knots * kKilometresPerNauticalMile, 2)
            .Text("K")
            .Finish());
}

void SeaTalkToNmea::Wind(std::uint64_t nowUs, std::vector<std::string>& sentences) {
    if (!m_windAngle.known || !m_windSpeed.known) return;
    // Both values must be within kPairWaitUs of now; the unsigned subtraction needs nowUs not
    // earlier than atUs, which the monotonic clock gives.
    if (nowUs - m_windAngle.atUs > kPairWaitUs || nowUs - m_windSpeed.atUs > kPairWaitUs) return;
    sentences.push_back(
        Make("MWV").Angle(m_windAngle.value, 1).Text("R").Number(m_windSpeed.value, 1).Text("N").Text("A").Finish());
    // Clearing both means each pair makes one MWV and neither can be sent alone later by Tick.
    m_windAngle.known = false;
    m_windSpeed.known = false;
}

void SeaTalkToNmea::Tick(std::uint64_t nowUs, std::vector<std::string>& sentences) {
    // The strict > matches WakeAtUs: a value heard at 3,000,000 goes alone at 4,000,001 or later,
    // with the missing field left empty.
    if (m_windAngle.known && nowUs - m_windAngle.atUs > kPairWaitUs) {
        sentences.push_back(Make("MWV").Angle(m_windAngle.value, 1).Text("R").Text("").Text("N").Text("A").Finish());
        m_windAngle.known = false;
    }
    if (m_windSpeed.known && nowUs - m_windSpeed.atUs > kPairWaitUs) {
        sentences.push_back(Make("MWV").Text("").Text("R").Number(m_windSpeed.value, 1).Text("N").Text("A").Finish());
        m_windSpeed.known = false;
    }
}

// Earliest moment Tick would send a lone wind value: 1 µs past the pair window of the older
// waiting value. Angle at 2,000,000 and speed at 2,500,000 give 3,000,001.
std::optional<std::uint64_t> SeaTalkToNmea::WakeAtUs() const {
    std::optional<std::uint64_t> wake;
    if (m_windAngle.known) wake = m_windAngle.atUs + kPairWaitUs + 1;
    if (m_windSpeed.known && (!wake || m_windSpeed.atUs + kPairWaitUs + 1 < *wake)) wake = m_windSpeed.atUs + kPairWaitUs + 1;
    return wake;
}

void SeaTalkToNmea::Heading(double degrees, int decimals, std::optional<int> rudder, std::uint64_t nowUs,
                            std::vector<std::string>& sentences) {
    // Stored as the current magnetic heading with its decimals, so VHW can reuse both.
    m_heading.Set(degrees, nowUs, decimals);
    sentences.push_back(Make("HDM").Angle(degrees, decimals).Text("M").Finish());
    // HDG only with a variation; deviation fields stay empty and the variation is whole degrees
    // with its side from the sign: −4 gives "4","W".
    if (const std::optional<double> variation = Variation(nowUs)) {
        sentences.push_back(Make("HDG")
                                .Angle(degrees, decimals)
                                .Text("")
                                .Text("")
                                .Number(std::fabs(*variation), 0)
                                .Text(*variation < 0 ? "W" : "E")
                                .Finish());
    }
    // RSA fills only the starboard rudder field; the port field is empty and marked V.
    if (rudder) sentences.push_back(Make("RSA").Number(*rudder, 0).Text("A").Text("").Text("V").Finish());
}

void SeaTalkToNmea::Position(std::uint64_t nowUs, std::vector<std::string>& sentences) {
    if (!m_latitude.Current(nowUs) || !m_longitude.Current(nowUs)) return;
    // The coarser of the two resolutions is used for both: a latitude with three decimals and a
    // longitude from 51 with two give two.
    const int decimals = m_latitude.decimals < m_longitude.decimals ? m_latitude.decimals : m_longitude.decimals;
    // GLL and RMC both use this time, empty when no time is current.
    const std::optional<UtcTime> time = TimeNow(nowUs);
    sentences.push_back(Make("GLL")
                            .Latitude(m_latitude.value, decimals)
                            .Longitude(m_longitude.value, decimals)
                            .Time(time)
                            .Text("A")
                            .Text("A")
                            .Finish());
    const std::optional<double> variation = Variation(nowUs);
    const bool speed = m_speedOverGround.Current(nowUs);
    // RMC's course is true, so it needs both a current course and a variation; the sum is
    // normalised into 0..360, as 358 + 5 gives 3.
    const bool course = m_course.Current(nowUs) && variation;
    sentences.push_back(Make("RMC")
                            .Time(time)
                            .Text("A")
                            .Latitude(m_latitude.value, decimals)
                            .Longitude(m_longitude.value, decimals)
                            .Number(speed ? std::optional<double>(m_speedOverGround.value) : std::nullopt, 1)
                            .Angle(course ? std::optional<double>(Normalised(m_course.value + *variation)) : std::nullopt, 1)
                            .Date(DateNow(nowUs))
                            .Number(variation ? std::optional<double>(std::fabs(*variation)) : std::nullopt, 0)
                            .Text(variation ? (*variation < 0 ? "W" : "E") : "")
                            .Text("A")
                            .Finish());
}

void SeaTalkToNmea::Log(std::uint64_t nowUs, std::vector<std::string>& sentences) {
    // Each distance appears only while current, with its own decimals: a trip last heard six
    // seconds ago leaves an empty trip field beside a fresh total.
    const bool total = m_total.Current(nowUs);
    const bool trip = m_trip.Current(nowUs);
    sentences.push_back(Make("VLW")
                            .Number(total ? std::optional<double>(m_total.value) : std::nullopt, m_total.decimals)
                            .Text("N")
                            .Number(trip ? std::optional<double>(m_trip.value) : std::nullopt, m_trip.decimals)
                            .Text("N")
                            .Finish());
}

void SeaTalkToNmea::Route(const NavigationToWaypoint& route, int distanceDecimals, std::uint64_t nowUs,
                          std::vector<std::string>& sentences) {
    // The waypoint name is empty unless one was heard within kStaleUs.
    const std::string name = m_waypoint.Current(nowUs) ? m_waypoint.value : std::string();
    const char* steer = route.steerRight ? "R" : "L";
    const std::optional<double> variation = Variation(nowUs);
    std::optional<double> bearingTrue;
    // A true bearing is used as given; a magnetic one becomes true only with a variation,
    // normalised (355 + 10 gives 5); otherwise RMB's bearing field is empty.
    if (route.bearingDegrees && route.bearingTrue) bearingTrue = route.bearingDegrees;
    if (route.bearingDegrees && !route.bearingTrue && variation) bearingTrue = Normalised(*route.bearingDegrees + *variation);
    // XTE needs a cross-track error; the steer letter comes from steerRight.
    if (route.crossTrackNauticalMiles) {
        sentences.push_back(Make("XTE")
                                .Text("A")
                                .Text("A")
                                .Number(route.crossTrackNauticalMiles, 2)
                                .Text(steer)
                                .Text("N")
                                .Text("A")
                                .Finish());
    }
    // RMB always goes out; the steer letter appears only with a cross-track error, and the
    // waypoint position fields are empty.
    sentences.push_back(Make("RMB")
                            .Text("A")
                            .Number(route.crossTrackNauticalMiles, 2)
                            .Text(route.crossTrackNauticalMiles ? steer : "")
                            .Text("")
                            .Text(name)
                            .Latitude(std::nullopt, 0)
                            .Longitude(std::nullopt, 0)
                            .Number(route.distanceNauticalMiles, distanceDecimals)
                            .Angle(bearingTrue, 1)
                            .Text("")
                            .Text("V")
                            .Text("A")
                            .Finish());
    // APB is skipped when there is neither cross-track nor bearing; its bearing keeps the
    // reference it came with, T or M, with no variation applied.
    if (route.crossTrackNauticalMiles || route.bearingDegrees) {
        const char* reference = route.bearingTrue ? "T" : "M";
        sentences.push_back(Make("APB")
                                .Text("A")
                                .Text("A")
                                .Number(route.crossTrackNauticalMiles, 2)
                                .Text(route.crossTrackNauticalMiles ? steer : "")
                                .Text("N")
                                .Text("V")
                                .Text("V")
                                .Text("")
                                .Text("")
                                .Text(name)
                                .Angle(route.bearingDegrees, 1)
                                .Text(route.bearingDegrees ? reference : "")
                                .Text("")
                                .Text("")
                                .Text("A")
                                .Finish());
    }
}

std::optional<UtcTime> SeaTalkToNmea::TimeNow(std::uint64_t nowUs) const {
    if (!m_time.Current(nowUs)) return std::nullopt;
    // Whole seconds elapsed are added and the sum wraps at midnight, any fraction being dropped:
    // 23:59:59 heard 2.5 s ago gives 86399 + 2 = 86401, which wraps to 1, 00:00:01.
    const std::uint64_t second = (SecondOfDay(m_time.value) + (nowUs - m_time.atUs) / 1000000) % kSecondsPerDay;
    return UtcTime{static_cast<unsigned>(second / 3600), static_cast<unsigned>(second / 60 % 60),
                   static_cast<double>(second % 60)};
}

std::optional<UtcDate> SeaTalkToNmea::DateNow(std::uint64_t nowUs) const {
    if (!m_date.Current(nowUs)) return std::nullopt;
    GpsDate date = m_date.value;
    // The clock has run past a midnight that the date was heard before.
    if (m_time.Current(nowUs)) {
        // The moment the clock passes midnight: a time of 23:59:50 heard at t puts midnight at t +
        // 10,000,000 µs.
        const std::uint64_t midnightUs = m_time.atUs + (kSecondsPerDay - SecondOfDay(m_time.value)) * 1000000;
        // A date heard after that midnight already belongs to the new day, so only an earlier one
        // is moved on.
        if (nowUs >= midnightUs && m_date.atUs < midnightUs) date = NextDay(date);
    }
    return UtcDate{date.year, date.month, date.day};
}

std::optional<double> SeaTalkToNmea::Variation(std::uint64_t nowUs) const {
    // A variation changes over months, and 99 comes every ten seconds or
    // so: one heard in the last minute is current.
    if (!m_variation.known || nowUs - m_variation.atUs > 12 * kStaleUs) return std::nullopt;
    return static_cast<double>(m_variation.value);
}

}  // namespace vantrell
