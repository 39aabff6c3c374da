// SPDX-License-Identifier: GPL-3.0-or-later
#include "Random.h"

namespace vantrell {

// Seeded from a single random_device value, so the engine's state comes from the system.
SystemRandom::SystemRandom() : m_engine(std::random_device{}()) {}

std::uint32_t SystemRandom::Below(std::uint32_t bound) {
    if (bound == 0) return 0;
    // The distribution's range is closed, so bound 5 draws from 0 to 4, never 5.
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(m_engine);
}

}  // namespace vantrell
