// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of vantrell-gateway:
//
//   vantrell-gateway [-p COM1|COM2|DEVICE] [--force] [-L [ADDRESS:]PORT] [-t]
//                    [-a FORMATS] [-e] [-m]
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
#include <vector>

#include "Sentence.h"

namespace vantrell {

inline constexpr const char* kGatewayProgramName = "vantrell-gateway";

struct ListenAddress {
    std::string host;  // as given; "" for loopback, "*" for every address
    std::uint16_t port = 0;
};

struct GatewayOptions {
    enum class Action { Run, ListPorts, Help, Version };

    Action action = Action::Run;
    std::string strPort = "COM1";   // "COM1", "COM2" or a device path
    bool bForce = false;            // open a port that is the kernel's console
    std::optional<ListenAddress> listen;
    bool bTxOnly = false;           // an interface without a receive line
    AcceptFormats accept;           // $STALK unless --accept says otherwise
    bool bEchoOwn = false;          // our own datagrams go out as heard ones do
    bool bMonitor = false;          // one line for a person per datagram on stdout
};

// Reads args (without the program name) into options. Returns kExitOk, or
// kExitUsage after writing why and a pointer to --help to err.
int ParseGatewayOptions(const std::vector<std::string>& args, GatewayOptions& options, std::ostream& err);

// Reads --listen's value; false with why for anything else.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& why);

void WriteGatewayUsage(std::ostream& out);

}  // namespace vantrell
