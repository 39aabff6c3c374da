// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Datagram.h"

namespace vantrell {
namespace {

struct LengthCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool whole;
};

class DatagramLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DatagramLength, FollowsTheAttributeNibble) {
    const LengthCase& c = GetParam();
    EXPECT_EQ(IsWholeDatagram(c.bytes.data(), c.bytes.size()), c.whole);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramLength,
    ::testing::Values(LengthCase{"Keystroke", {0x86, 0x21, 0x01, 0xFE}, true},
                      LengthCase{"DepthFive", {0x00, 0x02, 0x00, 0x64, 0x00}, true},
                      LengthCase{"ShortestThree", {0x10, 0x00, 0x05}, true},
                      LengthCase{"HighNibbleIgnored", {0x9C, 0xF1, 0x2D, 0x00}, true},
                      LengthCase{"OneTooMany", {0x86, 0x21, 0x01, 0xFE, 0x00}, false},
                      LengthCase{"OneTooFew", {0x86, 0x21, 0x01}, false},
                      LengthCase{"NoAttributeYet", {0x86}, false},
                      LengthCase{"Empty", {}, false}),
    [](const ::testing::TestParamInfo<LengthCase>& c) { return c.param.name; });

TEST(DatagramLengthRule, SpansThreeToEighteen) {
    EXPECT_EQ(DatagramLengthFor(0x00), kMinDatagramLength);
    EXPECT_EQ(DatagramLengthFor(0x0F), kMaxDatagramLength);
}

}  // namespace
}  // namespace vantrell
