// SPDX-License-Identifier: GPL-3.0-or-later
// What the translation benchmarks feed the gateway: a second of a busy
// SeaTalk bus (a GPS's datagrams, depth, wind, speed, log, temperature,
// heading, a pilot's status, variation, a route) and a second of a plotter
// and a GPS on NMEA 0183.
#pragma once

#include <cstdint>
#include <vector>

#include "DatagramValues.h"

namespace vantrell::bench {

// 17 datagrams, about 1100 bit times with the idle time each talker waits
// before it starts.
inline std::vector<std::vector<std::uint8_t>> BusSecond() {
    NavigationToWaypoint route;
    route.crossTrackNauticalMiles = 0.12;
    route.bearingDegrees = 230;
    route.distanceNauticalMiles = 5.13;
    AutopilotStatus status;
    status.headingDegrees = 318;
    status.mode = PilotMode::Auto;
    status.courseDegrees = 315;
    CompassHeading compass;
    compass.degrees = 318.5;
    return {EncodeDatagram(GpsTime{14, 3, 7}),          EncodeDatagram(GpsDate{2024, 3, 17}),
            EncodeDatagram(Latitude{52, 22.12, false}), EncodeDatagram(Longitude{4, 53.45, true}),
            EncodeDatagram(SpeedOverGround{6.3}),       EncodeDatagram(MagneticCourseOverGround{123.5}),
            EncodeDatagram(Depth{12.3}),                EncodeDatagram(ApparentWindAngle{45}),
            EncodeDatagram(ApparentWindSpeed{12.5}),    EncodeDatagram(SpeedThroughWater{5.2}),
            EncodeDatagram(TotalAndTripLog{7553.6, 778.81}), EncodeDatagram(WaterTemperature{21.7}),
            EncodeDatagram(compass),                    EncodeDatagram(status),
            EncodeDatagram(MagneticVariation{-2}),      EncodeDatagram(WaypointName{"WP10"}),
            EncodeDatagram(route)};
}

// Twelve sentences, without their line ends.
inline const std::vector<const char*>& PlotterSecond() {
    static const std::vector<const char*> sentences = {
        "$GPRMC,140307,A,5222.123,N,00453.456,E,6.3,123.5,170324,2.0,W*66",
        "$GPGLL,5222.123,N,00453.456,E,140307,A,A",
        "$GPVTG,121.5,T,123.5,M,6.3,N,11.7,K,A",
        "$GPZDA,140307,17,03,2024,00,00",
        "$SDDPT,3.75,0.5",
        "$WIMWV,45.0,R,12.5,N,A",
        "$VWVHW,,T,318,M,5.2,N,9.6,K",
        "$VWVLW,7553.6,N,778.81,N",
        "$YXMTW,21.7,C",
        "$ECRMB,A,0.124,R,WP1,WP2,5222.000,N,00453.000,E,5.130,230.0,6.1,V,A",
        "$ECAPB,A,A,0.12,L,N,V,V,229.5,T,WP2,230.0,T,231.0,T,A",
        "$ECXTE,A,A,0.50,R,N,A",
    };
    return sentences;
}

}  // namespace vantrell::bench
