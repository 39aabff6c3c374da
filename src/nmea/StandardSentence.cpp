// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardSentence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DatagramText.h"
#include "Sentence.h"

namespace vantrell {

namespace {

// Fields beyond the 24th are dropped, so operator[] reads them as empty. The address takes field
// 0, which leaves fields 1 to 23 for the layouts below.
constexpr std::size_t kMaxFields = 24;
// Factors that bring km, km/h, feet and fathoms to nautical miles, knots and metres.
constexpr double kKilometresPerNauticalMile = 1.852;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kMetresPerFathom = 1.8288;

// Returns -1 for anything that is not a hex digit. Either case is accepted, so a checksum written
// "*4d" matches 0x4D.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A sentence's fields after its address; "" past the last.
class Fields {
public:
    // Splits at every comma into views of body, so body's characters must outlive this object.
    // Adjacent commas give an empty field, and a body without a comma is a single field 0. For
    // "GPDPT,3.7,0.5" the fields are "GPDPT", "3.7" and "0.5".
    explicit Fields(std::string_view body) {
        std::size_t begin = 0;
        for (;;) {
            const std::size_t comma = body.find(',', begin);
            // With comma at npos, substr's count is npos too and takes the rest of body.
            if (m_count < kMaxFields) m_fields[m_count++] = body.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
            if (comma == std::string_view::npos) break;
            begin = comma + 1;
        }
    }

    // Field n, counted from 1 after the address (field 0).
    std::string_view operator[](std::size_t n) const { return n < m_count ? m_fields[n] : std::string_view(); }

    // Field n as a number: nullopt when empty; false (the sentence is
    // refused) when it is there but not a number.
    bool Number(std::size_t n, std::optional<double>& value, std::string& why) const {
        // Returns true with nullopt for an empty field. Otherwise the text must hold at least one
        // digit and no character besides digits, '.', '-' and '+'. strtod must then consume all of
        // it and give a finite value. "12.x" stops the loop at 'x'. "1.2.3" passes the loop but
        // strtod stops after "1.2", so it is refused too.
        value.reset();
        const std::string_view text = (*this)[n];
        if (text.empty()) return true;
        char buffer[32];
        bool digit = false;
        for (const char c : text) {
            if (c >= '0' && c <= '9') {
                digit = true;
            } else if (c != '.' && c != '-' && c != '+') {
                digit = false;
                break;
            }
        }
        if (!digit || text.size() >= sizeof buffer) return Bad(n, why);
        // strtod needs a NUL-terminated string, which a string_view does not guarantee, hence the
        // copy. The size check above leaves room for the terminator.
        text.copy(buffer, text.size());
        buffer[text.size()] = '\0';
        char* end = nullptr;
        const double number = std::strtod(buffer, &end);
        if (end != buffer + text.size() || !std::isfinite(number)) return Bad(n, why);
        value = number;
        return true;
    }

    // Always returns false so callers can write return Bad(n, why), e.g. "malformed: field 7
    // \"12.x\" is not a number".
    bool Bad(std::size_t n, std::string& why) const {
        why = "malformed: field " + std::to_string(n) + " " + QuoteLine((*this)[n]) + " is not a number";
        return false;
    }

    // A latitude (degreeDigits 2) or longitude (3) in fields n and n + 1.
    bool Angle(std::size_t n, unsigned degreeDigits, char negative, char positive, std::optional<GeoAngle>& angle,
               std::string& why) const {
        // An empty value gives nullopt whatever the side field holds. A value must lie in [0,
        // 9100) for a latitude or [0, 18100) for a longitude, with a side of exactly one
        // character, either the negative or the positive letter.
        angle.reset();
        std::optional<double> value;
        if (!Number(n, value, why)) return false;
        if (!value) return true;
        const std::string_view side = (*this)[n + 1];
        if (*value < 0 || *value >= (degreeDigits == 2 ? 9100.0 : 18100.0) || side.size() != 1 ||
            (side[0] != negative && side[0] != positive)) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine((*this)[n]) + " " + QuoteLine(side) +
                  " is not a " + (degreeDigits == 2 ? "latitude" : "longitude");
            return false;
        }
        GeoAngle result;
        // The value is non-negative here, so the cast floors. "00453.456" gives 4 degrees and
        // 53.456 minutes.
        result.degrees = static_cast<unsigned>(*value / 100);
        result.minutes = *value - result.degrees * 100.0;
        result.negative = side[0] == negative;
        // Catches what the first check lets through, such as "5260" (60 minutes) or "18060".
        if (result.minutes >= 60 || result.degrees > (degreeDigits == 2 ? 90u : 180u)) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine((*this)[n]) + " is out of range";
            return false;
        }
        angle = result;
        return true;
    }

    // Reads hhmmss with optional fractional seconds. "140307.50" gives 14, 1403 % 100 = 3, and
    // 140307.5 - 140000 - 300 = 7.5.
    bool Time(std::size_t n, std::optional<UtcTime>& time, std::string& why) const {
        time.reset();
        const std::string_view text = (*this)[n];
        std::optional<double> value;
        if (!Number(n, value, why)) return false;
        if (!value) return true;
        const double whole = *value;
        if (whole < 0 || whole >= 240000) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine(text) + " is not a time hhmmss";
            return false;
        }
        UtcTime result;
        result.hour = static_cast<unsigned>(whole / 10000);
        result.minute = static_cast<unsigned>(whole / 100) % 100;
        result.second = whole - result.hour * 10000.0 - result.minute * 100.0;
        // The length check refuses a short field such as "1403", which would otherwise read as
        // 00:14:03.
        if (text.size() < 6 || result.hour > 23 || result.minute > 59 || result.second >= 61) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine(text) + " is not a time hhmmss";
            return false;
        }
        time = result;
        return true;
    }

    // A date as ddmmyy in one field.
    bool Date(std::size_t n, std::optional<UtcDate>& date, std::string& why) const {
        date.reset();
        const std::string_view text = (*this)[n];
        if (text.empty()) return true;
        if (text.size() != 6 || text.find_first_not_of("0123456789") != std::string_view::npos) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine(text) + " is not a date ddmmyy";
            return false;
        }
        auto two = [&](std::size_t at) { return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
        return Checked(UtcDate{2000 + two(4), two(2), two(0)}, n, date, why);
    }

    // Shared by Date and Zda. It tests only that the month is 1 to 12 and the day 1 to 31, and n
    // is the field the message names.
    bool Checked(UtcDate value, std::size_t n, std::optional<UtcDate>& date, std::string& why) const {
        if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31) {
            why = "malformed: field " + std::to_string(n) + " " + QuoteLine((*this)[n]) + " is not a date";
            return false;
        }
        date = value;
        return true;
    }

    // True only for a field of exactly that one character, so "" and "AA" are both false.
    bool Is(std::size_t n, char c) const { return (*this)[n].size() == 1 && (*this)[n][0] == c; }

private:
    std::string_view m_fields[kMaxFields];
    std::size_t m_count = 0;
};

using Parse = bool (*)(const Fields& f, StandardSentence& out, std::string& why);

// Time at timeAt, latitude in latAt and latAt + 1, longitude in latAt + 2 and latAt + 3. The &&
// chain stops at the first failure, keeping its why.
bool Fix(const Fields& f, FixSentence& fix, std::size_t timeAt, std::size_t latAt, std::string& why) {
    return f.Time(timeAt, fix.time, why) && f.Angle(latAt, 2, 'S', 'N', fix.latitude, why) &&
           f.Angle(latAt + 2, 3, 'W', 'E', fix.longitude, why);
}

// Fields: 1 time, 2 status, 3 to 6 position, 7 speed, 8 course, 9 date, 10 and 11 variation, 12
// mode. Status must be A, and a mode field other than N, or none at all, leaves it valid.
bool Rmc(const Fields& f, StandardSentence& out, std::string& why) {
    FixSentence fix;
    fix.type = FixSentence::Type::Rmc;
    fix.valid = f.Is(2, 'A') && !f.Is(12, 'N');
    std::optional<double> variation;
    if (!Fix(f, fix, 1, 3, why) || !f.Number(7, fix.speedKnots, why) || !f.Number(8, fix.courseTrue, why) ||
        !f.Date(9, fix.date, why) || !f.Number(10, variation, why)) {
        return false;
    }
    // Only W makes the variation negative: "2.0,W" gives -2.0, and E or an empty side keeps it
    // positive.
    if (variation) fix.variationEast = f.Is(11, 'W') ? -*variation : *variation;
    out = fix;
    return true;
}

// Fields: 1 to 4 position, 5 time, 6 status, 7 mode.
bool Gll(const Fields& f, StandardSentence& out, std::string& why) {
    FixSentence fix;
    fix.type = FixSentence::Type::Gll;
    // A GLL of NMEA 0183 version 1 has no status: its position is taken as valid.
    fix.valid = (f[6].empty() || f.Is(6, 'A')) && !f.Is(7, 'N');
    if (!Fix(f, fix, 5, 1, why)) return false;
    out = fix;
    return true;
}

// Fields: 1 time, 2 to 5 position, 6 fix quality.
bool Gga(const Fields& f, StandardSentence& out, std::string& why) {
    FixSentence fix;
    fix.type = FixSentence::Type::Gga;
    std::optional<double> quality;
    if (!Fix(f, fix, 1, 2, why) || !f.Number(6, quality, why)) return false;
    // An empty quality field leaves the fix not valid.
    fix.valid = quality && *quality > 0;
    out = fix;
    return true;
}

// Fields: 1 true course, 3 magnetic course, 5 knots, 7 km/h, 9 mode. A VTG without a mode field
// stays valid.
bool Vtg(const Fields& f, StandardSentence& out, std::string& why) {
    VtgSentence vtg;
    vtg.valid = !f.Is(9, 'N');
    std::optional<double> kmh;
    if (!f.Number(1, vtg.courseTrue, why) || !f.Number(3, vtg.courseMagnetic, why) ||
        !f.Number(5, vtg.speedKnots, why) || !f.Number(7, kmh, why)) {
        return false;
    }
    // km/h is used only when the knots field is empty: 11.7 km/h becomes 11.7 / 1.852 ≈ 6.32
    // knots.
    if (!vtg.speedKnots && kmh) vtg.speedKnots = *kmh / kKilometresPerNauticalMile;
    out = vtg;
    return true;
}

bool Zda(const Fields& f, StandardSentence& out, std::string& why) {
    ZdaSentence zda;
    std::optional<double> day, month, year;
    if (!f.Time(1, zda.time, why) || !f.Number(2, day, why) || !f.Number(3, month, why) || !f.Number(4, year, why)) {
        return false;
    }
    // A date needs all three fields. If any is empty the date stays nullopt without a refusal. The
    // zone fields 5 and 6 are not read.
    if (day && month && year) {
        if (*day < 1 || *day > 31 || *month < 1 || *month > 12) {
            why = "malformed: fields 2 and 3 " + QuoteLine(f[2]) + " " + QuoteLine(f[3]) + " are not a day and a month";
            return false;
        }
        if (*year < 2000 || *year > 2099) {
            why = "malformed: field 4 " + QuoteLine(f[4]) + " is not a year of this century";
            return false;
        }
        const UtcDate date{static_cast<unsigned>(*year), static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
        if (!f.Checked(date, 2, zda.date, why)) return false;
    }
    out = zda;
    return true;
}

// Only field 1 is read; the transducer offset in field 2 is not applied.
bool Dpt(const Fields& f, StandardSentence& out, std::string& why) {
    DepthSentence depth;
    if (!f.Number(1, depth.metres, why)) return false;
    out = depth;
    return true;
}

// Fields: 1 feet, 3 metres, 5 fathoms; the unit letters between them are not checked.
bool Dbt(const Fields& f, StandardSentence& out, std::string& why) {
    std::optional<double> feet, metres, fathoms;
    if (!f.Number(1, feet, why) || !f.Number(3, metres, why) || !f.Number(5, fathoms, why)) return false;
    DepthSentence depth;
    // The finest of the three: feet, then metres, then fathoms.
    if (feet) {
        // 12.3 feet gives 12.3 × 0.3048 ≈ 3.75 m.
        depth.metres = *feet * kMetresPerFoot;
    } else if (metres) {
        depth.metres = metres;
    } else if (fathoms) {
        depth.metres = *fathoms * kMetresPerFathom;
    }
    out = depth;
    return true;
}

// Fields: 1 angle, 2 reference, 3 speed, 4 unit, 5 status. Any reference other than R, an empty
// one included, counts as true wind.
bool Mwv(const Fields& f, StandardSentence& out, std::string& why) {
    MwvSentence mwv;
    mwv.valid = f.Is(5, 'A');
    mwv.relative = f.Is(2, 'R');
    std::optional<double> speed;
    if (!f.Number(1, mwv.angle, why) || !f.Number(3, speed, why)) return false;
    // The unit is checked only when there is a speed, so a speed with an empty or unknown unit
    // refuses the sentence.
    if (speed) {
        if (f.Is(4, 'N')) {
            mwv.speedKnots = speed;
        } else if (f.Is(4, 'M')) {
            // Metres per second: 5 m/s × 3600 / 1852 ≈ 9.72 knots.
            mwv.speedKnots = *speed * 3600.0 / 1852.0;
        } else if (f.Is(4, 'K')) {
            mwv.speedKnots = *speed / kKilometresPerNauticalMile;
        } else if (f.Is(4, 'S')) {
            // Statute miles per hour: 10 mph × 1609.344 / 1852 ≈ 8.69 knots.
            mwv.speedKnots = *speed * 1609.344 / 1852.0;
        } else {
            why = "malformed: field 4 " + QuoteLine(f[4]) + " is not a unit of speed (K, M, N or S)";
            return false;
        }
    }
    out = mwv;
    return true;
}

// Fields: 1 true heading, 3 magnetic heading, 5 knots, 7 km/h; km/h is used as in VTG.
bool Vhw(const Fields& f, StandardSentence& out, std::string& why) {
    VhwSentence vhw;
    std::optional<double> kmh;
    if (!f.Number(1, vhw.headingTrue, why) || !f.Number(3, vhw.headingMagnetic, why) ||
        !f.Number(5, vhw.speedKnots, why) || !f.Number(7, kmh, why)) {
        return false;
    }
    if (!vhw.speedKnots && kmh) vhw.speedKnots = *kmh / kKilometresPerNauticalMile;
    out = vhw;
    return true;
}

// Fields 1 (total) and 3 (trip); the unit fields 2 and 4 are not read.
bool Vlw(const Fields& f, StandardSentence& out, std::string& why) {
    VlwSentence vlw;
    if (!f.Number(1, vlw.totalNauticalMiles, why) || !f.Number(3, vlw.tripNauticalMiles, why)) return false;
    out = vlw;
    return true;
}

// Field 1 only; the unit in field 2 is not checked.
bool Mtw(const Fields& f, StandardSentence& out, std::string& why) {
    MtwSentence mtw;
    if (!f.Number(1, mtw.celsius, why)) return false;
    out = mtw;
    return true;
}

// The cross-track error in fields n (value) and steer (L or R), in nm, or
// in km where unit is given and says K.
bool CrossTrack(const Fields& f, std::size_t n, std::size_t steer, std::size_t unit, RouteSentence& route,
                std::string& why) {
    // The magnitude is kept without its sign, so the direction comes only from the steer field. A
    // unit of 0 means the sentence has no unit field, since field 0 is the address.
    if (!f.Number(n, route.crossTrackNauticalMiles, why)) return false;
    if (route.crossTrackNauticalMiles) {
        *route.crossTrackNauticalMiles = std::fabs(*route.crossTrackNauticalMiles);
        // 0.5 km becomes 0.5 / 1.852 ≈ 0.27 nm.
        if (unit != 0 && f.Is(unit, 'K')) *route.crossTrackNauticalMiles /= kKilometresPerNauticalMile;
    }
    // Set even when the distance is empty; anything but R means steer left.
    route.steerRight = f.Is(steer, 'R');
    return true;
}

// Fields: 1 status, 2 and 3 cross track, 5 destination name, 10 range, 11 true bearing, 14 mode.
// RMB has no unit field, hence the 0.
bool Rmb(const Fields& f, StandardSentence& out, std::string& why) {
    RouteSentence route;
    route.type = RouteSentence::Type::Rmb;
    route.valid = f.Is(1, 'A') && !f.Is(14, 'N');
    if (!CrossTrack(f, 2, 3, 0, route, why) || !f.Number(10, route.distanceNauticalMiles, why) ||
        !f.Number(11, route.bearingDegrees, why)) {
        return false;
    }
    route.bearingTrue = true;
    route.waypoint = std::string(f[5]);
    out = route;
    return true;
}

bool Apb(const Fields& f, StandardSentence& out, std::string& why) {
    RouteSentence route;
    route.type = RouteSentence::Type::Apb;
    // Both status fields must be A.
    route.valid = f.Is(1, 'A') && f.Is(2, 'A') && !f.Is(15, 'N');
    std::optional<double> fromOrigin, fromHere;
    if (!CrossTrack(f, 3, 4, 5, route, why) || !f.Number(8, fromOrigin, why) || !f.Number(11, fromHere, why)) {
        return false;
    }
    // The bearing from here to the waypoint is what SeaTalk's 85 carries;
    // the one from the leg's origin stands in when a plotter gives no other.
    if (fromHere) {
        route.bearingDegrees = fromHere;
        // An empty or T letter counts as true; only M makes the bearing magnetic.
        route.bearingTrue = !f.Is(12, 'M');
    } else if (fromOrigin) {
        route.bearingDegrees = fromOrigin;
        route.bearingTrue = !f.Is(9, 'M');
    }
    route.waypoint = std::string(f[10]);
    out = route;
    return true;
}

bool Xte(const Fields& f, StandardSentence& out, std::string& why) {
    RouteSentence route;
    route.type = RouteSentence::Type::Xte;
    // Fields: 1 and 2 status, 3 to 5 cross track, 6 mode.
    route.valid = f.Is(1, 'A') && f.Is(2, 'A') && !f.Is(6, 'N');
    if (!CrossTrack(f, 3, 4, 5, route, why)) return false;
    out = route;
    return true;
}

// BWC and BWR share a layout: 6 true bearing, 8 magnetic, 10 distance, 12 waypoint, 13 mode. Time
// and position are not read.
bool Bearing(const Fields& f, RouteSentence::Type type, StandardSentence& out, std::string& why) {
    RouteSentence route;
    route.type = type;
    route.valid = !f.Is(13, 'N');
    std::optional<double> bearingTrue, bearingMagnetic;
    if (!f.Number(6, bearingTrue, why) || !f.Number(8, bearingMagnetic, why) ||
        !f.Number(10, route.distanceNauticalMiles, why)) {
        return false;
    }
    // The true bearing wins when present. Without it the magnetic one is taken, and bearingTrue is
    // false even if that one is empty too.
    route.bearingDegrees = bearingTrue ? bearingTrue : bearingMagnetic;
    route.bearingTrue = bearingTrue.has_value();
    route.waypoint = std::string(f[12]);
    out = route;
    return true;
}

// Adapters that fix the Type so both match the Parse signature.
bool Bwc(const Fields& f, StandardSentence& out, std::string& why) { return Bearing(f, RouteSentence::Type::Bwc, out, why); }
bool Bwr(const Fields& f, StandardSentence& out, std::string& why) { return Bearing(f, RouteSentence::Type::Bwr, out, why); }

// One entry per sentence type, matched against the last three characters of the address.
struct Layout {
    const char* type;
    Parse parse;
};

// Each type appears once, so the lookup loop finds at most one match.
const Layout kLayouts[] = {
    {"RMC", Rmc}, {"GLL", Gll}, {"GGA", Gga}, {"VTG", Vtg}, {"ZDA", Zda}, {"DPT", Dpt}, {"DBT", Dbt}, {"MWV", Mwv},
    {"VHW", Vhw}, {"VLW", Vlw}, {"MTW", Mtw}, {"RMB", Rmb}, {"APB", Apb}, {"XTE", Xte}, {"BWC", Bwc}, {"BWR", Bwr},
};

// Fixed-point text with decimals digits. It returns "" when snprintf fails or the text would not
// fit in 40 characters, which leaves the field empty.
std::string Digits(double value, int decimals) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return {};
    // "-0.00" is a zero.
    if (text[0] == '-' && std::strtod(text, nullptr) == 0) return std::string(text + 1);
    return text;
}

}  // namespace

// Lines that do not start with '$' (an !AIVDM, for one) or are shorter than "$GPRMC," are Ignored.
// The address must be five characters and not start with P. Only its last three characters pick
// the layout, so the talker is never compared.
StandardResult ParseStandardSentence(std::string_view line) {
    StandardResult result;
    if (line.size() < 7 || line[0] != '$') return result;
    const std::size_t star = line.find('*');
    // Without '*' the body runs to the end of the line. Otherwise it holds the star - 1 characters
    // between '$' and '*'.
    const std::string_view body = line.substr(1, star == std::string_view::npos ? star : star - 1);
    const std::size_t comma = body.find(',');
    const std::string_view address = body.substr(0, comma);
    if (address.size() != 5 || address[0] == 'P') return result;
    const std::string_view type = address.substr(2);
    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts) {
        if (type == candidate.type) layout = &candidate;
    }
    if (layout == nullptr) return result;
    // Set before the checksum and field checks, so a refused sentence still names its type.
    result.type = std::string(type);
    // The checksum is optional. When '*' is there, exactly two hex digits must follow it, since
    // the line has no line end.
    if (star != std::string_view::npos) {
        const std::string_view sum = line.substr(star + 1);
        if (sum.size() != 2 || HexDigit(sum[0]) < 0 || HexDigit(sum[1]) < 0) {
            result.kind = StandardResult::Kind::Refused;
            result.reason = "malformed: the checksum after '*' is not two hex digits";
            return result;
        }
        const unsigned found = static_cast<unsigned>(HexDigit(sum[0]) * 16 + HexDigit(sum[1]));
        const unsigned expected = NmeaChecksum(body);
        if (found != expected) {
            result.kind = StandardResult::Kind::Refused;
            result.reason = "bad checksum: expected " + HexByte(static_cast<std::uint8_t>(expected)) + ", found " +
                            HexByte(static_cast<std::uint8_t>(found));
            return result;
        }
    }
    std::string why;
    // Fields is a temporary whose views point into line, which outlives this call.
    if (!layout->parse(Fields(body), result.sentence, why)) {
        result.kind = StandardResult::Kind::Refused;
        result.reason = why;
        return result;
    }
    result.kind = StandardResult::Kind::Sentence;
    return result;
}

// Talker and type are joined without a comma: "II" and "DPT" give "IIDPT". Neither is checked
// here; IsTalkerId does that apart. The reserve covers the 82-character limit less "$" and
// "*hh\r\n".
SentenceBuilder::SentenceBuilder(std::string_view talker, std::string_view type) {
    m_body.reserve(80);
    m_body.append(talker);
    m_body.append(type);
}

// Each field brings its own leading comma, so Text("") still adds an empty field and keeps later
// fields in place.
SentenceBuilder& SentenceBuilder::Text(std::string_view field) {
    m_body += ',';
    m_body.append(field);
    return *this;
}

SentenceBuilder& SentenceBuilder::Number(std::optional<double> value, int decimals) {
    m_body += ',';
    // nullopt, or a value Digits cannot format, leaves the field empty.
    if (value) m_body += Digits(*value, decimals);
    return *this;
}

SentenceBuilder& SentenceBuilder::Angle(std::optional<double> degrees, int decimals) {
    m_body += ',';
    if (!degrees) return *this;
    const double scale = std::pow(10.0, decimals);
    // Rounding comes before wrapping, so 359.96 at 1 decimal rounds to 360.0 and is written 0.0.
    // fmod keeps the sign: -10 becomes 350. A -0.0 from rounding is left to Digits to print as 0.
    double rounded = std::round(std::fmod(*degrees, 360.0) * scale) / scale;
    if (rounded < 0) rounded += 360.0;
    if (rounded >= 360.0) rounded -= 360.0;
    m_body += Digits(rounded, decimals);
    return *this;
}

namespace {

// Rounds the minutes first and carries a result of 60 into the degrees: 52°59.996' at 2 decimals
// becomes 5300.00. The minute width is two digits plus point and decimals, zero-padded, so
// 4°53.456' as a longitude at 3 decimals gives "00453.456".
std::string GeoDigits(const GeoAngle& angle, unsigned degreeDigits, int minuteDecimals) {
    const double scale = std::pow(10.0, minuteDecimals);
    double minutes = std::round(angle.minutes * scale) / scale;
    unsigned degrees = angle.degrees;
    if (minutes >= 60) {
        minutes -= 60;
        ++degrees;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%0*u%0*.*f", static_cast<int>(degreeDigits), degrees,
                  minuteDecimals + (minuteDecimals > 0 ? 3 : 2), minuteDecimals, minutes);
    return text;
}

}  // namespace

SentenceBuilder& SentenceBuilder::Latitude(const std::optional<GeoAngle>& angle, int minuteDecimals) {
    // nullopt still writes both fields, value and letter, empty.
    if (!angle) return Text("").Text("");
    return Text(GeoDigits(*angle, 2, minuteDecimals)).Text(angle->negative ? "S" : "N");
}

SentenceBuilder& SentenceBuilder::Longitude(const std::optional<GeoAngle>& angle, int minuteDecimals) {
    if (!angle) return Text("").Text("");
    return Text(GeoDigits(*angle, 3, minuteDecimals)).Text(angle->negative ? "W" : "E");
}

SentenceBuilder& SentenceBuilder::Time(const std::optional<UtcTime>& time) {
    if (!time) return Text("");
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", time->hour % 24, time->minute % 60,
                  static_cast<unsigned>(time->second) % 60);
    return Text(text);
}

SentenceBuilder& SentenceBuilder::Date(const std::optional<UtcDate>& date) {
    if (!date) return Text("");
    char text[16];
    // 17 March 2024 gives "170324".
    std::snprintf(text, sizeof text, "%02u%02u%02u", date->day % 100, date->month % 100, date->year % 100);
    return Text(text);
}

// The checksum covers m_body, talker onward, as NmeaChecksum does for a read sentence. Being
// const, Finish can be called more than once.
std::string SentenceBuilder::Finish() const {
    return "$" + m_body + "*" + HexByte(NmeaChecksum(m_body)) + "\r\n";
}

// Only ASCII upper-case letters and digits count: "GP" passes, "gp" and "G" do not.
bool IsTalkerId(std::string_view talker) {
    if (talker.size() != 2) return false;
    for (const char c : talker) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace vantrell
