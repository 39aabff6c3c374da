// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortList.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ExitCodes.h"

namespace vantrell {
namespace {

TEST(PortListTest, ShowsTheComMappingAndWhyADeviceDoesNotCount) {
    struct Case {
        const char* what;
        std::vector<SerialPortEntry> entries;
        const char* listing;
    } const cases[] = {
        {"two ports and a placeholder",
         {{"ttyS0", "/dev/ttyS0", 0, "no UART behind it (type unknown)"},
          {"ttyAMA0", "/dev/ttyAMA0", 1, ""},
          {"ttyUSB0", "/dev/ttyUSB0", 2, ""},
          {"ttyUSB1", "/dev/ttyUSB1", 3, ""}},
         "COM1  /dev/ttyAMA0\n"
         "COM2  /dev/ttyUSB0\n"
         "\n"
         "Serial devices:\n"
         "  /dev/ttyS0    does not count: no UART behind it (type unknown)\n"
         "  /dev/ttyAMA0  COM1\n"
         "  /dev/ttyUSB0  COM2\n"
         "  /dev/ttyUSB1  COM3\n"},
        {"adapters with udev's stable names",
         {{"ttyUSB0", "/dev/ttyUSB0", 1, "", false,
           {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
            "/dev/serial/by-path/platform-3f980000.usb-usb-0:1.3:1.0-port0"}},
          {"ttyACM0", "/dev/ttyACM0", 2, "", false, {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"}}},
         "COM1  /dev/ttyUSB0\n"
         "COM2  /dev/ttyACM0\n"
         "\n"
         "Serial devices:\n"
         "  /dev/ttyUSB0  COM1\n"
         "    also /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
         "    also /dev/serial/by-path/platform-3f980000.usb-usb-0:1.3:1.0-port0\n"
         "  /dev/ttyACM0  COM2\n"
         "    also /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0\n"},
        {"one adapter", {{"ttyUSB0", "/dev/ttyUSB0", 1, ""}},
         "COM1  /dev/ttyUSB0\n"
         "COM2  (none on this machine)\n"
         "\n"
         "Serial devices:\n"
         "  /dev/ttyUSB0  COM1\n"},
        {"nothing at all", {},
         "COM1  (none on this machine)\n"
         "COM2  (none on this machine)\n"
         "\n"
         "Serial devices: none found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        EXPECT_EQ(WritePortList(c.entries, out), kExitOk);
        EXPECT_EQ(out.str(), c.listing);
    }
}

}  // namespace
}  // namespace vantrell
