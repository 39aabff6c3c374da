// SPDX-License-Identifier: GPL-3.0-or-later
// The signals the programs take over, in one place for all three.
//
// Stop signals. SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) ask
// a program to end. None may end it where it stands: that would leave half
// a datagram on the bus, the port in our settings and our lock file behind.
// Each program catches them all and winds down on its own terms (its own
// header says how), then exits with 128 + the first signal's number.
#pragma once

#include <signal.h>

namespace vantrell {

// The signals that ask a program to stop.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// kStopSignals as a set.
sigset_t StopSignalSet();

}  // namespace vantrell
