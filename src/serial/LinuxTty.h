// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel says about a terminal device, read from sysfs and procfs
// and never from the device itself.
//
// The Linux backend asks these questions before it opens a path, so that a
// wrong one (a watchdog, a disk, the console) never gets an open() or an
// ioctl, and afterwards, to say who holds a port that is busy:
//
//   Is this device number a tty at all? The kernel lists its ttys twice:
//   each device as /sys/class/tty/<name>/dev ("4:64"), and each driver with
//   the numbers it owns in /proc/tty/drivers. Pseudo-terminals appear only
//   in the second list, so both are asked.
//
//   Which tty is it? Its name in /sys/class/tty, found by device number, so
//   that /dev/serial/by-id/... or a node bound somewhere else finds it too.
//
//   Is it the kernel's console? A serial port's "console" attribute reads Y
//   while the kernel writes its messages to it, and
//   /sys/class/tty/console/active names every console in use (console=ttyS0
//   on the kernel's command line puts ttyS0 there).
//
//   How late does what the line carried reach us? A USB serial adapter
//   sends what it heard in packets, when its buffer fills or its latency
//   timer runs out; FTDI's driver shows the timer as the port's
//   latency_timer attribute. The tty's device/subsystem link says whether
//   it is such an adapter (usb-serial, or usb for a CDC ACM modem).
//
//   Who holds a flock on the device (/proc/locks), and what is that
//   process called (/proc/<pid>/comm)?
//
// Every root is a parameter, so the tests hand in fake trees. A file that
// cannot be read answers "no" (or "unknown"); nothing here throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrell {

// The tty in sysClassTty whose dev attribute is device: "ttyS0". Nullopt
// when none is, as for every pseudo-terminal.
std::optional<std::string> TtyNameOf(const std::string& sysClassTty, dev_t device);

// Why device is a tty that is no serial line at all, by the numbers the
// kernel gives them for good: a virtual console (4:0 to 4:63, the screen
// and keyboard), the process's controlling terminal (/dev/tty, 5:0) or the
// pseudo-terminal multiplexer (/dev/ptmx, 5:2). Null for any other device.
const char* NotASerialLine(dev_t device);

// True when procRoot/tty/drivers has a driver whose numbers cover device.
bool KernelListsTty(const std::string& procRoot, dev_t device);

// True when the tty named ttyName ("ttyS0", as in sysClassTty) is one of
// the kernel's consoles, or is /dev/console itself.
bool IsKernelConsole(const std::string& sysClassTty, const std::string& ttyName);

// Whether the tty named ttyName is a Raspberry Pi's mini UART, which has
// no parity: its driver (bcm2835-aux-uart) says so in sysClassTty.
bool IsMiniUart(const std::string& sysClassTty, const std::string& ttyName);

// Whether device is a pseudo-terminal's end (Unix 98 slaves, majors 136 to
// 143), which has no parity either.
bool IsPseudoTerminal(dev_t device);

// What stands between the line and a read of the tty named ttyName.
struct TtyReceivePath {
    bool usb = false;                             // a USB adapter, not a UART on the board
    std::optional<std::uint32_t> latencyTimerMs;  // where the driver shows it
    std::optional<std::uint32_t> fifoTrigger;     // a UART's receive FIFO trigger level, where the driver shows it
};
TtyReceivePath ReceivePathOf(const std::string& sysClassTty, const std::string& ttyName);

// An attribute of the tty changed while the port is ours, and its text
// before, to be put back when the port is let go.
struct TtyAttributeChange {
    std::string path;
    std::string before;
};

// Characters held back by the receive path are characters a listener
// cannot see: while a 16550's FIFO waits for its trigger level (8 by
// default) or an FTDI adapter for its latency timer (16 ms), the start of
// another talker's datagram is hidden, and a gateway that thinks the line
// idle talks into it. So the shortest hand-over is asked for, where the
// driver shows the attribute and we may write it (root): a trigger level of
// 1 and a timer of 1 ms. Returns what was changed, and path as it reads
// afterwards. Elsewhere nothing changes, and path says how long the wait is.
std::vector<TtyAttributeChange> ShortenReceivePath(const std::string& sysClassTty, const std::string& ttyName,
                                                   TtyReceivePath& path);
// Puts each changed attribute back, quietly where that no longer works
// (the adapter is gone).
void RestoreAttributes(const std::vector<TtyAttributeChange>& changes);

// The process that holds a flock on the file with this inode on this file
// system, going by procRoot/locks.
std::optional<pid_t> FlockHolder(const std::string& procRoot, dev_t fileSystem, ino_t inode);

// "process 1234 (minicom)", or "process 1234" when its name cannot be read.
std::string DescribeProcess(const std::string& procRoot, pid_t pid);

}  // namespace vantrell
