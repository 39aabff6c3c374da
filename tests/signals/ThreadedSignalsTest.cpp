// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadedSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrell {
namespace {

// When Ctrl-Z (or SIGTTIN, SIGTTOU) is carried out: at once between
// passes, at the end of the hold during one, once however many came.
TEST(JobStopGate, StopsAtOnceOrWhenTheHoldEnds) {
    std::vector<int> stops;
    JobStopGate gate([&stops](int nSignal) { stops.push_back(nSignal); });

    gate.Request(SIGTSTP);
    EXPECT_EQ(stops, std::vector<int>{SIGTSTP}) << "between passes";

    stops.clear();
    gate.Hold();
    gate.Request(SIGTTOU);
    gate.Request(SIGTSTP);
    EXPECT_TRUE(stops.empty()) << "during a pass";
    gate.Release();
    EXPECT_EQ(stops, std::vector<int>{SIGTTOU}) << "at its end, once, by the first signal";

    stops.clear();
    gate.Hold();
    gate.Release();
    EXPECT_TRUE(stops.empty()) << "a pass without a stop";

    gate.Hold();
    gate.Hold();
    gate.Request(SIGTSTP);
    gate.Release();
    EXPECT_TRUE(stops.empty()) << "an inner hold's end";
    gate.Release();
    EXPECT_EQ(stops, std::vector<int>{SIGTSTP});
}

}  // namespace
}  // namespace vantrell
