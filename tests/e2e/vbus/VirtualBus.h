// SPDX-License-Identifier: GPL-3.0-or-later
// CVirtualBus: runs an unmodified program with a virtual UART as the
// machine's first serial port, and hands back what it put on the wire.
//
// How: a pseudo-terminal is the device. The program runs in a private mount
// namespace of its own, where /dev is a small tmpfs holding bind mounts of
// the few nodes a program needs (null, zero, urandom, tty, ptmx, pts, shm,
// ...) plus the pty slave bound at /dev/ttyS0, and /sys/class/tty is a
// tmpfs whose ttyS0/type reads 4 (a 16550A) and whose ttyS0/dev holds the
// pty's device number, as the kernel's would. /run/lock is a directory of
// the bus's own, so lock files never reach the machine's. The machine's own
// /dev/ttyS0 is never opened: inside the namespace that name is the pty. The program
// is started with VirtualUart preloaded, which gives the pty what a pty
// lacks (parity that sticks, modem lines, a line that takes time to send a
// byte) and logs every call on the device; meanwhile a thread here drains
// the pty master, which otherwise fills up and blocks the writer.
//
// The wire is shared: the program hears its own bytes back, and a test can
// put foreign talkers on it while the program runs (Inject and its kin,
// through a pipe VirtualUart reads; VbusWire.h). Through BusRun.env a test
// can also make the interface deaf (VBUS_DEAF=1: no receive line, nothing
// is heard) or force collisions (VBUS_COLLIDE_AT=k[,k...]: the k-th byte
// the program writes, counted from 1, is hit by a foreign talker starting
// 3 bit times into it, so its echo comes back garbled), or give it a driver
// without mark and space parity (VBUS_NO_MARK_SPACE=1), or have what it
// hears reach it in batches as a USB adapter's packets do
// (VBUS_RX_BATCH_US=16000, with BusLayout::latencyTimer to dress the device
// as such an adapter). VirtualUart.c says how the receiver works.
//
// Needs root (mounts) and a kernel that allows unshare(CLONE_NEWNS);
// Unavailable() says why not. The calling process is never moved into the
// namespace: only the forked child is.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SeaTalkWire.h"
#include "VbusWire.h"

namespace vantrell::e2e {

// What the namespace shows the program.
struct BusLayout {
    std::string deviceName = "ttyS0";    // the pty appears as /dev/<deviceName>
    std::string sysType = "4";           // /sys/class/tty/<deviceName>/type; empty: no such file
    // Extra ttyS names the 8250 driver would register for absent ports:
    // type 0 and a node (bound to /dev/null) that exists.
    std::vector<std::string> placeholders;
    // The device's console attribute ("Y" when the kernel's console is
    // there, "N"); empty: no such file, as on a USB adapter.
    std::string consoleAttribute;
    // /sys/class/tty/console/active: the consoles in use.
    std::string activeConsoles = "tty0";
    // Links to the device that udev would make, by their paths below /dev
    // ("serial/by-id/usb-FTDI_...-if00-port0").
    std::vector<std::string> links{};
    // The device's device/latency_timer attribute, which FTDI's USB driver
    // shows (milliseconds); empty: no such file, as on a UART.
    std::string latencyTimer = {};
    // Its rx_trig_bytes attribute, the receive FIFO's trigger level as the
    // 8250 driver shows it; empty: no such file (a PL011, a USB adapter).
    std::string fifoTrigger = {};
    // Whether those two take a write, as for root; otherwise one fails as
    // on a read-only file (EROFS), as for a service that is not root. The
    // modelled UART follows what they say (VBUS_TTY_SYS).
    bool writableAttributes = false;
};

struct BusRun {
    std::vector<std::string> argv;       // argv[0] is looked up on PATH
    std::vector<std::string> env;        // extra NAME=value entries
    std::string cwd;                     // empty: the bus's scratch directory
    std::chrono::milliseconds limit{60000};  // then the program is killed
    uid_t uid = 0;                       // run as this user (companions only)
    // The program's standard streams, when a test wants to hand in its own
    // (a pipe it feeds, /dev/full): the descriptor is the test's and stays
    // open. -1: stdin reads /dev/null, stdout and stderr are collected;
    // kClosedStream: the program starts with that stream closed.
    static constexpr int kClosedStream = -2;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
};

struct BusResult {
    std::string setupError;              // the namespace could not be made
    int exitCode = -1;                   // -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;                     // the program's stdout
    std::string err;                     // and stderr
    std::string log;                     // VirtualUart's log
    std::string wire;                    // bytes read from the pty master
    std::chrono::nanoseconds wall{0};    // from fork to exit
    // The program's peak resident memory (ru_maxrss). It counts from the
    // fork, so it includes what the test process had resident then: an
    // upper bound for the program's own.
    long maxRssKb = 0;
};

// A second program at the port while the bus runs its first: a terminal
// program holding the port, or trying it, as someone at another terminal
// would. It runs in a namespace laid out like the first's (the same device
// at /dev/<deviceName>, the same lock directory), without VirtualUart, in a
// process group of its own. Its standard input is a pipe that stays open:
// `script`, which gives such programs their terminal, passes the end of its
// input on as a Ctrl-D that they would send onto the port. Its output (and
// a setup failure) goes to a file.
class CBusCompanion {
public:
    CBusCompanion(pid_t pid, int stdinFd, std::string outPath);
    // Ends it, and its group, if it still runs.
    ~CBusCompanion();
    CBusCompanion(const CBusCompanion&) = delete;
    CBusCompanion& operator=(const CBusCompanion&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits up to limit for it to exit by itself, then ends it. Its exit
    // code, or -1 when it had to be ended or died of a signal.
    int Wait(std::chrono::milliseconds limit);
    // Ends it and its group at once.
    void Stop();
    std::string Output() const;

private:
    bool Reap(int waitMs);

    pid_t m_pid;
    int m_nStdin;
    std::string m_strOut;
    bool m_bReaped = false;
    int m_nStatus = 0;
};

class CVirtualBus {
public:
    // Empty when a bus can run here; otherwise one line saying why not.
    static std::string Unavailable();

    // Opens the pty and a scratch directory. Throws std::runtime_error when
    // either cannot be had.
    explicit CVirtualBus(BusLayout layout = {});
    ~CVirtualBus();

    CVirtualBus(const CVirtualBus&) = delete;
    CVirtualBus& operator=(const CVirtualBus&) = delete;

    // A directory of the bus's own, removed with it; the default cwd.
    const std::string& ScratchDir() const { return m_strDir; }
    // The pty slave as the host sees it, for a process that should hold
    // the device from outside (flock it to make the port busy).
    const std::string& SlavePath() const { return m_strSlave; }
    dev_t DeviceId() const { return m_device; }
    // What the programs see as /run/lock.
    const std::string& LockDir() const { return m_strLockDir; }
    // The pty's settings as the kernel holds them.
    termios DeviceSettings() const;

    // Starts the program; one at a time per bus.
    void Start(const BusRun& run);
    // True while the started program has not exited.
    bool Running();
    // Sends sig to the started program, as a user's Ctrl-C would.
    void Signal(int sig);
    // The started program's process id, -1 when none runs.
    pid_t Pid() const { return m_pid; }
    // The VirtualUart log as far as it has been written.
    std::string LogSoFar() const;
    // Where VirtualUart writes that log, for a reader that follows it as
    // it grows (a benchmark's run is too long to read whole each time).
    const std::string& LogPath() const { return m_strLog; }
    // Waits for the program (killing it at the run's limit) and collects
    // everything. A bus can run again afterwards: the log and wire of each
    // run start empty.
    BusResult Wait();

    BusResult Run(const BusRun& run) {
        Start(run);
        return Wait();
    }

    // Starts a companion (see CBusCompanion); any number, at any time.
    std::unique_ptr<CBusCompanion> Spawn(const BusRun& run);

    // Foreign talkers, at 4800 baud. Each call queues its characters behind
    // those of the calls before; they go on the wire from when the program
    // next looks at the port (reads, polls, asks what is waiting), back to
    // back with what is still on its way there, or from when the line is
    // free if the program is talking. The program that looks may also be
    // one the started program runs (SignalK running the gateway). Only
    // while a started program runs; throws std::logic_error when none does,
    // and std::runtime_error when the program has not taken in what was
    // queued before (64 KiB of it).

    // Puts foreign characters on the wire while the started program runs: one after another with
    // gapBits idle bit times between them, from as soon as the program next looks at the port.
    void Inject(const std::vector<SeaTalkChar>& chars, unsigned gapBits = 0);
    // A character whose stop bit is 0 (a framing error to the program),
    // then a bit time of idle line.
    void InjectFramingError(std::uint8_t value, bool ninth = false);
    // The line held low for lowBits bit times (11 to 63 make a break),
    // then a bit time of idle line.
    void InjectBreak(unsigned lowBits = 22);
    // Nothing on the wire for bits bit times before what is injected next.
    void InjectIdle(unsigned bits);
    // Nothing more on the wire until the program has read every character
    // put there before: a talker that waits for its listener. What a test
    // expects of how the program's reads split the line (which characters
    // come in one read) then holds however late a loaded machine lets the
    // program read. A program that never reads again holds the rest back.
    void InjectAfterRead();
    // Records of the wire's own kinds (VbusWire.h), as they are.
    void InjectRecords(const std::vector<VbusRecord>& records);
    // A character on the wire that the program's receiver loses, as when
    // its FIFO is full: the driver counts an overrun and hands nothing over.
    void InjectOverrun(SeaTalkChar ch);

    // The adapter pulled out, and put back, as its user would: from when
    // the program next looks at the port, calls on it fail as on a hung-up
    // tty (EIO, poll ready with POLLHUP), opens fail with ENOENT, and bytes
    // it had not begun to send never reach the wire; after Plug the next
    // open finds a fresh UART, while a descriptor from before stays dead.
    // In the order of the injections around them. (VBUS_FAIL_AFTER pulls
    // it after a number of bytes instead, then Plug puts it back.)
    void Unplug();
    void Plug();

    // udev's part when an adapter goes and comes back: the link (a path
    // below /dev, as in BusLayout::links) removed from, or made again in,
    // the started program's /dev. False when that could not be done.
    bool SetLink(const std::string& link, bool present);

private:
    // In the forked child: the namespace, then the program. With uart, the
    // program gets VirtualUart and the bus's log.
    [[noreturn]] void RunChild(const BusRun& run, int inFd, int outFd, int errFd, int setupFd, bool uart);
    void Pump();
    void SendRecords(const void* records, std::size_t size);

    BusLayout m_layout;
    std::string m_strDir;
    std::string m_strSlave;
    std::string m_strLog;
    std::string m_strLockDir;
    int m_nMaster = -1;
    int m_nSlave = -1;
    dev_t m_device = 0;

    pid_t m_pid = -1;
    int m_nOut = -1, m_nErr = -1, m_nSetup = -1;
    // The pipe of foreign records. The read end stays open here as well,
    // so that a record sent after the program closed its end is no SIGPIPE.
    int m_nWireRead = -1, m_nWireWrite = -1;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::milliseconds m_limit{0};
    std::thread m_pump;
    std::atomic<bool> m_bExited{false};
    BusResult m_result;
};

}  // namespace vantrell::e2e
