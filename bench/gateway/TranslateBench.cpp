// SPDX-License-Identifier: GPL-3.0-or-later
// What the translation costs, in the gateway's own code, printed, not
// judged:
//
//   translate_bench [ROUNDS]
//
// A SeaTalk bus's mix of datagrams (a GPS's second, depth, wind, speed,
// log, temperature, heading, autopilot status, variation, a route) through
// SeaTalkToNmea, and a plotter's and a GPS's mix of sentences (RMC, GLL,
// VTG, ZDA, DPT, MWV, VHW, VLW, MTW, RMB, APB, XTE) through NmeaToSeaTalk,
// ROUNDS times each (default 20000), with the clock moving on a second a
// round as the bus's would. CPU time per datagram and per sentence, against
// the goal of 5 us each.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DatagramValues.h"
#include "NmeaToSeaTalk.h"
#include "SeaTalkToNmea.h"
#include "StandardSentence.h"

using namespace vantrell;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::vector<std::uint8_t>> BusMix() {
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
    return {
        EncodeDatagram(GpsTime{14, 3, 7}),       EncodeDatagram(GpsDate{2024, 3, 17}),
        EncodeDatagram(Latitude{52, 22.12, false}), EncodeDatagram(Longitude{4, 53.45, true}),
        EncodeDatagram(SpeedOverGround{6.3}),    EncodeDatagram(MagneticCourseOverGround{123.5}),
        EncodeDatagram(Depth{12.3}),             EncodeDatagram(ApparentWindAngle{45}),
        EncodeDatagram(ApparentWindSpeed{12.5}), EncodeDatagram(SpeedThroughWater{5.2}),
        EncodeDatagram(TotalAndTripLog{7553.6, 778.81}), EncodeDatagram(WaterTemperature{21.7}),
        EncodeDatagram(compass),                 EncodeDatagram(status),
        EncodeDatagram(MagneticVariation{-2}),   EncodeDatagram(WaypointName{"WP10"}),
        EncodeDatagram(route),
    };
}

const char* const kSentences[] = {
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

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
    const std::vector<std::vector<std::uint8_t>> mix = BusMix();

    SeaTalkToNmea toNmea;
    std::vector<std::string> sentences;
    std::size_t made = 0;
    std::uint64_t now = 1000000;
    double start = CpuSeconds();
    for (long round = 0; round < rounds; ++round, now += 1000000) {
        for (const auto& datagram : mix) {
            sentences.clear();
            toNmea.OnDatagram(datagram.data(), datagram.size(), now, sentences);
            toNmea.Tick(now, sentences);
            made += sentences.size();
        }
    }
    const double datagramUs = (CpuSeconds() - start) * 1e6 / static_cast<double>(rounds * static_cast<long>(mix.size()));

    NmeaToSeaTalk toSeaTalk;
    std::vector<TranslatedDatagram> out;
    std::vector<std::string> notes;
    std::size_t datagrams = 0;
    const std::size_t count = sizeof kSentences / sizeof kSentences[0];
    start = CpuSeconds();
    for (long round = 0; round < rounds; ++round, now += 1000000) {
        for (const char* sentence : kSentences) {
            out.clear();
            toSeaTalk.Tick(now, out, notes);
            toSeaTalk.OnSentence(sentence, now, out, notes);
            datagrams += out.size();
        }
    }
    const double sentenceUs = (CpuSeconds() - start) * 1e6 / static_cast<double>(rounds * static_cast<long>(count));

    std::printf("SeaTalk to NMEA 0183: %.2f us per datagram (%zu datagrams of %zu kinds, %zu sentences made)  "
                "[goal: < 5 us]\n",
                datagramUs, static_cast<std::size_t>(rounds) * mix.size(), mix.size(), made);
    std::printf("NMEA 0183 to SeaTalk: %.2f us per sentence (%zu sentences of %zu types, %zu datagrams made)  "
                "[goal: < 5 us]\n",
                sentenceUs, static_cast<std::size_t>(rounds) * count, count, datagrams);
    return 0;
}
