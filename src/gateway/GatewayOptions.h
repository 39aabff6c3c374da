// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of vantrell-gateway:
//
//   vantrell-gateway [-p COM1|COM2|DEVICE | -n] [--force] [--exit-on-loss]
//                    [-L [ADDRESS:]PORT] [-t] [-a FORMATS] [-o FORMATS] [-T XX]
//                    [-e] [-m] [--max-age SECONDS] [--no-realtime] [-v]
//   vantrell-gateway -l | -h | -V
//
// Options follow OptionScan.h (GNU style, the last of a repeated option
// counts). The gateway takes no operands: its input is standard input and
// the TCP clients of --listen.
//
// --listen's ADDRESS is an IPv4 address, an IPv6 address in brackets
// ("[::1]:10110"), a host name, or "*" for every address; without one the
// server listens on loopback only, since a gateway that steers the boat
// should not be reachable from the marina's Wi-Fi unless asked to. PORT 0
// takes any free port, which the gateway names when it starts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sentence.h"

namespace vantrell {

inline constexpr const char* kGatewayProgramName = "vantrell-gateway";

// How long a datagram may wait for the bus unless --max-age says: about
// the time a person at the helm waits before pressing the key again.
inline constexpr std::uint32_t kDefaultMaxAgeMs = 1000;

struct ListenAddress {
    std::string host;  // as given; "" for loopback, "*" for every address
    std::uint16_t port = 0;
};

// What comes out for each datagram heard: the $STALK sentence, the
// standard sentences it translates into, or both (the default: SignalK
// reads both and needs $STALK for a pilot's status, OpenCPN and most other
// plotters read only the standard ones and pass over $STALK, and a
// $STALK-only reader passes over the standard ones).
struct OutputFormats {
    bool stalk = true;
    bool nmea = true;
};

// Reads --output's value, "stalk", "nmea" or both comma-separated, in any
// case. False, with why, for an empty list or an unknown word.
bool ParseOutputFormats(std::string_view text, OutputFormats& formats, std::string& why);

struct GatewayOptions {
    enum class Action { Run, ListPorts, Help, Version };

    Action action = Action::Run;
    std::string strPort = "COM1";   // "COM1", "COM2" or a device path
    bool bForce = false;            // open a port that is the kernel's console
    bool bExitOnLoss = false;       // end when the device goes away, rather than wait for it
    std::optional<ListenAddress> listen;
    bool bTxOnly = false;           // an interface without a receive line
    bool bNoPort = false;           // no serial port: what would go on the bus is heard at once
    AcceptFormats accept;           // $STALK unless --accept says otherwise
    OutputFormats output;           // $STALK and standard sentences unless --output says otherwise
    std::string talker = "II";      // the talker ID of the standard sentences put out
    bool bEchoOwn = false;          // our own datagrams go out as heard ones do
    bool bMonitor = false;          // one line for a person per datagram on stdout
    std::uint32_t nMaxAgeMs = kDefaultMaxAgeMs;  // a datagram not gone out by then is given up
    bool bRealTime = true;          // ask for real-time priority (--no-realtime: do not)
    bool bVerbose = false;          // news on standard error too, not only warnings and errors
};

// Reads args (without the program name) into options. Returns kExitOk, or
// kExitUsage after writing why and a pointer to --help to err.
int ParseGatewayOptions(const std::vector<std::string>& args, GatewayOptions& options, std::ostream& err);

// Reads --listen's value; false with why for anything else.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& why);

void WriteGatewayUsage(std::ostream& out);

}  // namespace vantrell
