// SPDX-License-Identifier: GPL-3.0-or-later
// Random waits go through this interface so tests can choose them.
#pragma once

#include <cstdint>
#include <random>

namespace vantrell {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A number in [0, bound), evenly spread; 0 when bound is 0.
    virtual std::uint32_t Below(std::uint32_t bound) = 0;
};

// Seeded once from the system's entropy, so two gateways on one bus do not
// wait the same random times.
class SystemRandom final : public RandomSource {
public:
    SystemRandom();
    std::uint32_t Below(std::uint32_t bound) override;

private:
    std::mt19937 m_engine;
};

}  // namespace vantrell
