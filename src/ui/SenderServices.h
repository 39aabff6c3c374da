// SPDX-License-Identifier: GPL-3.0-or-later
// The seams of the dialog program beyond the desktop's (UiServices.h): the
// serial ports, the pause between passes, the requests to stop and the
// gate for Ctrl-Z.
//
// The program runs on the real ones (RealServices); tests let simulated
// ports and clocks stand in for the machine's serial ports and the wall
// clock, so everything the main dialog does that blocks on the wall clock
// goes through here.
#pragma once

#include <functional>
#include <memory>

#include "UiServices.h"

namespace vantrell {

class CSeaTalkPort;
class JobStopHolder;
class Sleeper;
class StopSignals;

using PortFactory = std::function<std::unique_ptr<CSeaTalkPort>()>;

struct SenderServices : UiServices {
    Sleeper* pSleeper = nullptr;  // the pause between passes
    PortFactory portFactory;
    StopSignals* pStop = nullptr;  // null: nothing asks the program to stop
    JobStopHolder* pJobStops = nullptr;  // held for each pass; null: none held
};

// The desktop's services, the machine's serial ports, pauses that a stop
// request cuts short, the stop requests the program's signal handlers
// record, and the program's gate for Ctrl-Z.
SenderServices& RealServices();

}  // namespace vantrell
