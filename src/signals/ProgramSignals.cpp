// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramSignals.h"

namespace vantrell {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int nSignal : kStopSignals) sigaddset(&set, nSignal);
    return set;
}

}  // namespace vantrell
