// SPDX-License-Identifier: GPL-3.0-or-later
// Which Linux device is "COM1", and which is "COM2".
//
// The program names its ports as the platform it was first written for
// does: COM1 is the machine's first serial port, COM2 its second. Linux has
// no such numbering, so the map makes one from what the kernel shows:
//
//   1. on-board UARTs, ttyS* then ttyAMA*, but only those with hardware
//      behind them. The 8250 driver registers placeholders for ports that
//      are not there; their /sys/class/tty/<name>/type reads 0 ("unknown").
//      A UART whose type cannot be read is given the benefit of the doubt.
//   2. USB adapters, ttyUSB* then ttyACM*.
//
// A port that is the kernel's console (console=ttyS0 on the kernel's command
// line, usual on servers, virtual machines and a Raspberry Pi) never counts:
// SeaTalk bytes would land among the kernel's messages and a login's input.
//
// Within a family ports go by number (ttyS2 before ttyS10), and a port
// counts only when its device node exists. Both roots are parameters so the
// tests can hand in a fake tree; nothing else is read (the console is read
// from the tty root too, see LinuxTty.h).
//
// A USB adapter's number is whatever was free when it was plugged in: pull
// it out and put it back while a program still holds the old node, and it
// comes back as ttyUSB1. udev gives it names that stay the same, as links
// under /dev/serial: by-id after the adapter's make and serial number (the
// same adapter in any socket), by-path after the socket it is in (any
// adapter in that socket). The scan shows them beside each device, so that
// a person can find the name to give --port or the gateway's service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

struct SerialPortEntry {
    std::string name;        // "ttyS0"
    std::string devicePath;  // "/dev/ttyS0" (under the dev root)
    int comNumber = 0;       // 1-based COM number; 0 when it does not count
    std::string reason;      // why it does not count, for people
    bool console = false;    // it does not count because it is the kernel's console
    // udev's links to it under <dev root>/serial: by-id ones first, then
    // by-path, each group sorted. Empty where udev made none.
    std::vector<std::string> stableNames{};
};

class ComPortMap {
public:
    explicit ComPortMap(std::string sysClassTtyRoot = "/sys/class/tty", std::string devRoot = "/dev");

    // Every serial candidate in COM order, those that do not count included,
    // so a person can see why a port they expected is missing. A root that
    // cannot be read gives no entries; this never throws.
    std::vector<SerialPortEntry> Scan() const;

    // "COM1" -> "/dev/ttyUSB0". The name is COMn with n >= 1, in any case;
    // nullopt when the machine has no such port or the name is not COMn.
    std::optional<std::string> Resolve(std::string_view comName) const;

    // n for "COMn" (any case, n >= 1, decimal without sign or leading zero);
    // nullopt for anything else.
    static std::optional<int> ParseComName(std::string_view comName);

    // The by-id link udev made to the device devicePath names (itself a
    // node or a link to one), for a status line: nullopt when there is none,
    // or when devicePath is that link. Never throws.
    std::optional<std::string> StableNameOf(const std::string& devicePath) const;

private:
    std::string m_strSysRoot;
    std::string m_strDevRoot;
};

}  // namespace vantrell
