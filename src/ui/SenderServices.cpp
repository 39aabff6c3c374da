// SPDX-License-Identifier: GPL-3.0-or-later
#include "SenderServices.h"

#include "SeaTalkPort.h"
#include "StopSignals.h"

namespace vantrell {

SenderServices& RealServices() {
    static StopSignalsPause pause(ProgramStopSignals());
    static SenderServices services{DesktopServices(),
                                   &pause,
                                   [] { return std::make_unique<CSeaTalkPort>(); },
                                   &ProgramStopSignals(),
                                   &ProgramJobStops()};
    return services;
}

}  // namespace vantrell
