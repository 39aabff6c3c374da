// SPDX-License-Identifier: GPL-3.0-or-later
// --dry-run: what a pass would put on the wire, without a port.
//
// The pass runs as it would for real, through the same CSeaTalkPort and
// the same command-bit rule, over a line that only takes notes: each byte
// becomes the 9-bit character its parity makes of it, and the port's
// pauses and each frame's time on the line add up to the pass's time. No
// device is opened and nothing waits.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "SeaTalkWire.h"

namespace vantrell {

struct DryPass {
    std::vector<SeaTalkChar> chars;  // in the order they would go out
    std::uint64_t nLineUs = 0;       // pauses and frames, as a real port takes them
};

DryPass DryRunPass(std::string_view script);

}  // namespace vantrell
