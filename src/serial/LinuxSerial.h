// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux serial backend, on POSIX termios.
//
// How the seam's calls land on Linux:
//
//   Open            first, without touching the device, what the kernel
//                   says of the path (LinuxTty.h): after symlinks it must
//                   be a character device that the kernel lists as a tty,
//                   and not the kernel's console unless the options allow
//                   it. Then every lock other programs use, checked and
//                   held until close:
//                     - the UUCP lock file (UucpLock.h), taken before the
//                       device is opened, so a port minicom has is never
//                       opened at all;
//                     - open(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC):
//                       never our controlling terminal, never a wait for
//                       carrier; EBUSY here is another program's TIOCEXCL;
//                     - TIOCGEXCL: a port another program claimed with
//                       TIOCEXCL is busy even for root, whom the kernel
//                       lets past that claim;
//                     - flock(LOCK_EX | LOCK_NB), which tio and picocom
//                       take;
//                     - TIOCEXCL of our own, so that other users' opens
//                       fail while we send.
//                   The settings and modem lines the device had are kept
//                   for the close.
//   ApplySettings   raw mode plus the fields of LineSettings, then a read
//                   back: a driver that cannot do parity (the Raspberry Pi
//                   mini UART, a pseudo-terminal) accepts PARENB and quietly
//                   drops it, and a sender that missed that would put every
//                   byte on the bus with a wrong ninth bit. Mark and space
//                   parity are PARENB | CMSPAR with PARODD for mark; a
//                   driver that drops CMSPAR (and would send odd or even
//                   instead) is refused as Unsupported, so the caller falls
//                   back to odd and even. parityCheck is INPCK | PARMRK
//                   with IGNPAR and ISTRIP off: flawed characters are
//                   marked in the stream rather than dropped or zeroed.
//   timeouts        Linux has none; the device keeps the record and bounds
//                   its writes by writeTotalMultiplier + writeTotalConstant.
//   WriteByte       a non-blocking write of one byte; when the driver's
//                   buffer is full, poll(POLLOUT) for what remains of the
//                   bound.
//   WriteBytes      the same, all bytes in one bounded loop: the bound is
//                   that of a write of so many bytes.
//   Receive         non-blocking reads of at most what the caller has room
//                   for, the PARMRK stream decoded across reads and told
//                   apart by the driver's error counters (TIOCGICOUNT),
//                   read after each read (ParmrkDecoder.h): framing errors,
//                   breaks, overruns, and flags a driver gives more
//                   characters than it counts errors for. The 8250 driver
//                   counts a character with both a framing and a parity
//                   error as a parity error only; such a character reads as
//                   one that failed the parity check. Each
//                   character is stamped on CLOCK_MONOTONIC: the last of a
//                   read when the read returned, each earlier one a frame
//                   before the next. A driver with the characters in its
//                   FIFO or packet holds them up to its latency (below), so
//                   stamps run late, never early. A hung-up tty (an adapter
//                   pulled out) is Io.
//   ReceiveDelayUs  the receive latency below, plus 20 ms for the kernel's
//                   work queue on a busy machine.
//   QueryLine       never busy (a driver shows no start bits). Idle since
//                   the end of the last character heard or written (the
//                   line time of our own writes is tracked), or now when
//                   input waits unread, plus one character time, plus the
//                   receive latency: on a UART on the board, the FIFO's
//                   receive timeout of four character times; on a USB
//                   adapter its latency timer (sysfs latency_timer, FTDI's
//                   16 ms default where the driver shows none) plus a 1 ms
//                   USB frame. A pseudo-terminal counts as a UART.
//   DiscardOutput   tcflush(TCOFLUSH): the driver's queue goes; what the
//                   UART's FIFO holds (16 bytes on a 16550) still goes out.
//   WaitEvent       TX empty is TIOCOUTQ == 0 and, where the driver has it,
//                   TIOCSERGETLSR's TEMT (the shift register has emptied
//                   too). tcdrain would do it without a bound, so the device
//                   polls instead: first for about the line time of what is
//                   queued, then in short slices, up to the caller's limit.
//   close           puts back what the device had before the open, as tio
//                   and picocom do: the line settings and DTR and RTS (what
//                   is still queued is dropped first, since it would go out
//                   under the old settings), clears only the exclusive claim
//                   we made, closes (which drops the flock) and removes our
//                   lock file. A device released by a failed open is put
//                   back the same way.
//
// Errors carry the errno and its text; ENOENT/ENODEV/ENXIO are NotFound,
// EBUSY and a held lock Busy, saying who holds the port when the kernel or
// a lock file tells, EACCES/EPERM AccessDenied (the dialout group), a path
// that is no tty NotSerial, the console Console, EIO Io (an unplugged
// adapter).
//
// The device uses only open, close, fstat, tcgetattr, tcsetattr, tcflush,
// ioctl, read, write, poll and flock on its descriptor, so a test can stand
// a fake UART in for the kernel by wrapping those calls.
#pragma once

#include <string>

#include "ComPortMap.h"
#include "SerialDevice.h"

namespace vantrell {

// Where the backend looks at the machine. The tests hand in trees of
// their own; the programs use these.
struct LinuxRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string lockDir = "/run/lock";  // /var/lock links here on Debian
};

class LinuxSerialBackend final : public SerialBackend {
public:
    explicit LinuxSerialBackend(LinuxRoots roots = LinuxRoots());

    // "COMn" opens the port the map gives that number (NotFound, naming
    // COMn, when the machine has no such port, and after "; " the console
    // the map passed over, if it did); a name beginning with '/'
    // is a device path; anything else is NotFound. OpenResult.path is the
    // device path whenever there is one, also when the open fails, and
    // OpenResult.alias its other name where it has one (ComPortMap.h). A
    // failed open holds nothing and leaves the device as it found it.
    OpenResult Open(const std::string& name, const OpenOptions& options) override;

private:
    LinuxRoots m_roots;
    ComPortMap m_map;
};

// The backend the programs use: the machine's serial ports, with "COM1" and
// "COM2" mapped to its first and second port.
SerialBackend& SystemSerialBackend();

}  // namespace vantrell
