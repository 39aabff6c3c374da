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
#include "TranslationMix.h"

using namespace vantrell;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
    const std::vector<std::vector<std::uint8_t>> mix = bench::BusSecond();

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
    const std::vector<const char*>& plotter = bench::PlotterSecond();
    const std::size_t count = plotter.size();
    start = CpuSeconds();
    for (long round = 0; round < rounds; ++round, now += 1000000) {
        for (const char* sentence : plotter) {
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
