// SPDX-License-Identifier: GPL-3.0-or-later
// What the translation tests share: sentences as their bodies, each checked
// for what every sentence must be.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatagramText.h"
#include "Sentence.h"

namespace vantrell {

// "$IIDPT,3.05," for "$IIDPT,3.05,*hh\r\n", after checking the checksum,
// the CR LF and the length of 82 characters at most.
inline std::vector<std::string> Bodies(const std::vector<std::string>& sentences) {
    std::vector<std::string> bodies;
    for (const std::string& sentence : sentences) {
        EXPECT_LE(sentence.size(), 82u) << sentence;
        const std::size_t star = sentence.find('*');
        EXPECT_NE(star, std::string::npos) << sentence;
        if (star == std::string::npos) continue;
        EXPECT_EQ(sentence.substr(star), "*" + HexByte(NmeaChecksum(sentence.substr(1, star - 1))) + "\r\n");
        bodies.push_back(sentence.substr(0, star));
    }
    return bodies;
}

}  // namespace vantrell
