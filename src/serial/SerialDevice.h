// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam under CSeaTalkPort and the gateway.
//
// CSeaTalkPort needs very little of a serial port: open a named device
// exclusively, read and apply its line settings, read and apply timeouts,
// select the transmit-empty event, write one byte, wait until that byte has
// left the transmitter, and close. Those operations are what every backend
// provides. The Linux backend speaks termios to a real device; the simulated
// backend records every call and models the wire for tests.
//
// Settings are staged: read the device's settings into a LineSettings, edit
// the copy, apply it. Applying is all-or-nothing from the caller's view: a
// backend that cannot make the device hold every field reports failure.
//
// Listening (the gateway). A gateway also hears the bus, its own bytes
// included, and needs each character's ninth bit. A UART has none, but with
// parity checking on it tells, for every byte, whether the bit in the parity
// position matched the parity in force; knowing that parity gives the ninth
// bit exactly (NinthBit in SeaTalkWire.h). So a received character carries
// its eight data bits, whether it failed the parity check, and the parity
// the backend had applied when it took the character from the driver.
//
// On Linux that is INPCK with PARMRK on a UART set to odd or even parity
// (or mark or space, where CMSPAR holds). The driver then marks the stream:
//
//   0xFF 0x00 b    b failed the parity check (or, see below, its framing)
//   0xFF 0xFF      a data byte 0xFF that passed
//   0xFF 0x00 0x00 a break (or a 0x00 that failed the check)
//
// Marked bytes are normal traffic: they carry the ninth bit. But the kernel
// marks a framing error like a parity error, a break like a 0x00 that
// failed the check, and says nothing in the stream of an overrun. A backend
// tells them apart by the driver's error counters (TIOCGICOUNT) across each
// read, and takes every character they may speak of for the worse case
// (ParmrkDecoder.h): a dropped datagram costs only a repeat of a reading,
// while a character taken for clean that was not can make a datagram that
// no talker sent. What the counters cannot tell apart (a framing error
// that comes with a parity error) is said there.
//
// The parity a character was checked against is the one in force when it
// arrived, not when it was read. Other talkers' characters arrive while the
// gateway is not sending and so not changing parity, and are read under the
// parity they were checked against. The gateway's transmitter is the only
// caller that changes parity with characters still on their way, and it
// checks its own echoes by the parity error flag alone: the echo of its own
// byte never fails the check, whatever the parity it went out with.
//
// Time. A backend stamps each character with when its stop bit ended, as
// well as it knows. One that hands characters over late (a UART's FIFO, a
// USB adapter's latency timer, the kernel's own scheduling) says how late
// at most (ReceiveDelayUs); its stamps are then upper bounds, and a
// listener judges the line idle only up to what that delay lets it be sure
// of, never by the stamps of two reads that a late reader took apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrell {

// Mark and space hold the parity bit at 1 and at 0 whatever the byte
// (CMSPAR on Linux); only a backend that says SupportsMarkSpaceParity() is
// ever asked for them.
enum class Parity { None, Odd, Even, Mark, Space };

// The line settings CSeaTalkPort reads, edits and applies. Only what a
// SeaTalk sender needs to control is here; a backend keeps whatever else the
// device has as it found it.
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    std::uint8_t stopBits = 1;
    bool parityCheck = false;     // check the parity of received bytes
    bool ctsFlow = false;         // CTS holds back output
    bool dsrFlow = false;         // DSR holds back output
    bool xonXoffOutput = false;   // XON/XOFF flow control of output
    bool xonXoffInput = false;    // XON/XOFF flow control of input
    bool dtr = false;             // DTR asserted while the port is open
    bool rts = false;             // RTS asserted while the port is open

    friend bool operator==(const LineSettings& a, const LineSettings& b) {
        return a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
               a.stopBits == b.stopBits && a.parityCheck == b.parityCheck &&
               a.ctsFlow == b.ctsFlow && a.dsrFlow == b.dsrFlow &&
               a.xonXoffOutput == b.xonXoffOutput && a.xonXoffInput == b.xonXoffInput &&
               a.dtr == b.dtr && a.rts == b.rts;
    }
    friend bool operator!=(const LineSettings& a, const LineSettings& b) { return !(a == b); }
};

// Read and write timeouts in milliseconds. A write of n bytes may take
// writeTotalMultiplier * n + writeTotalConstant before it gives up.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;

    // The bound a write of nBytes runs under, and the wait that follows it.
    std::uint32_t WriteLimitMs(std::uint32_t nBytes) const {
        return writeTotalMultiplier * nBytes + writeTotalConstant;
    }
};

// Events a wait can end on.
enum : std::uint32_t { kEventTxEmpty = 0x0004 };

// What went wrong, sorted by what the caller can do about it.
enum class SerialErrorKind {
    None,
    NotFound,         // no device of that name
    Busy,             // another handle holds the device
    AccessDenied,     // no permission (on Linux: the dialout group)
    NotSerial,        // the name is not a serial device at all
    Console,          // the port is the kernel's console (OpenOptions lets it through)
    Unsupported,      // the device refused or silently dropped a setting
    TimedOut,         // a write or a wait ran past its bound
    Io,               // the device failed; unplugged adapters end up here
    Other,
};

struct SerialError {
    SerialErrorKind kind = SerialErrorKind::None;
    int osError = 0;          // errno, when the OS gave one
    std::string message;      // one line for a person: the OS text, or why
    // What a person can do about it, where the backend knows the hardware
    // well enough to say (one line); empty otherwise.
    std::string hint = {};

    explicit operator bool() const { return kind != SerialErrorKind::None; }
};

// One thing the receiver took off the line, oldest first.
struct ReceivedChar {
    // Every kind but Data is a character that cannot be trusted, and
    // neither can the datagram it belongs to.
    enum class Kind : std::uint8_t {
        Data,          // a character: value, parityError and parity hold
        FramingError,  // the stop bit was 0; value is what the data bits read
        Break,         // the line was held low for longer than a character
        Overrun,       // characters were lost about here (a full FIFO or buffer);
                       // value is what was read of this one
        Doubtful,      // flagged by a driver that flags more than the failing character
                       // (a whole USB packet): its ninth bit is not known
    };
    Kind kind = Kind::Data;
    std::uint8_t value = 0;
    // The bit in the parity position did not match parity. Always false
    // while the line's parity checking is off.
    bool parityError = false;
    // The parity the backend had applied when it took this character from
    // the driver; None when no parity was in force (then there is no ninth
    // bit to be had).
    Parity parity = Parity::None;
    // When the character's stop bit ended, in microseconds on the clock the
    // caller gives the bus logic (CLOCK_MONOTONIC on Linux). A backend whose
    // ReceiveDelayUs is not 0 gives the latest it can have been: the last
    // character of a read ended no later than the read, each earlier one a
    // frame time before the next. How much earlier it really ended, a read
    // that came late cannot tell.
    std::uint64_t atUs = 0;
};

// What a listener knows about the line right now. A talker waits for the
// line to be idle for 10 bit times; these two fields are what it judges by.
struct LineState {
    // A character is arriving at this moment. Only a backend that sees start
    // bits can say so (the simulated one); the others report false and make
    // up for it in idleSinceUs.
    bool busy = false;
    // Since when the line is known to be idle: the end of the last character
    // heard or sent. It may be dated later than the truth, never earlier:
    //   - a backend that cannot see start bits (Linux) cannot know of a
    //     character until it has ended, so it adds one character time (11
    //     bit times): a character that began since the last one ended would
    //     have ended by then;
    //   - one whose characters reach it late (a FIFO's receive timeout, a
    //     USB adapter's latency timer) adds that delay as well.
    std::uint64_t idleSinceUs = 0;
};

// One open serial device. Destruction closes it.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual bool ReadSettings(LineSettings& settings) = 0;
    virtual bool ApplySettings(const LineSettings& settings) = 0;
    virtual bool ReadTimeouts(Timeouts& timeouts) = 0;
    virtual bool ApplyTimeouts(const Timeouts& timeouts) = 0;
    virtual bool SelectEvents(std::uint32_t mask) = 0;
    // Writes one byte, bounded by the write timeouts.
    virtual bool WriteByte(std::uint8_t byte) = 0;
    // Waits until a selected event happens. Unlike the platform this seam
    // stands in for, the wait is bounded: a device that never reports its
    // transmitter empty must not hang the program. limitMs is that bound.
    virtual bool WaitEvent(std::uint32_t& events, std::uint32_t limitMs) = 0;

    // The device path behind the name it was opened by, for messages.
    virtual const std::string& Path() const = 0;
    // Why the last failing call failed.
    virtual const SerialError& LastError() const = 0;

    // What the gateway needs beyond CSeaTalkPort. The defaults describe a
    // device that only sends, so a backend without them still compiles and
    // still serves the dialog and vantrell-send. Each call is made from one
    // thread at a time, like the rest of the device.

    // Writes count bytes back to back in one call, bounded like WriteByte
    // by the write timeouts (for count bytes). All bytes go out with the
    // parity in force at the call. Fails as WriteByte does; how many bytes
    // reached the driver before a failure is unknown. The default writes
    // them one by one.
    virtual bool WriteBytes(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!WriteByte(bytes[i])) return false;
        }
        return true;
    }

    // Whether Receive and QueryLine work on this device. A device that says
    // false is fit only for sending (the gateway's --tx-only).
    virtual bool CanReceive() const { return false; }

    // Takes up to capacity received characters, oldest first, without
    // waiting; count says how many. False (count 0) when the device failed;
    // LastError says why. Only valid where CanReceive().
    virtual bool Receive(ReceivedChar* out, std::size_t capacity, std::size_t& count) {
        static_cast<void>(out);
        static_cast<void>(capacity);
        count = 0;
        return false;
    }

    // Fills state; false when the device failed. Only valid where CanReceive().
    virtual bool QueryLine(LineState& state) {
        static_cast<void>(state);
        return false;
    }

    // How long after a character's stop bit ends Receive is sure to have
    // it: a UART's FIFO timeout or a USB adapter's latency timer, and the
    // kernel's own delivery. 0 for a backend that has every character the
    // moment it ends and stamps it exactly (the simulated one).
    virtual std::uint64_t ReceiveDelayUs() const { return 0; }

    // Whether ApplySettings can make the device hold Parity::Mark and
    // Parity::Space. Even where it says true, applying them is read back
    // like every setting and may still fail; the caller then falls back to
    // odd and even.
    virtual bool SupportsMarkSpaceParity() const { return false; }

    // Throws away bytes written but not yet begun on the line (the driver's
    // queue and, where it can, the UART's FIFO); a byte already shifting out
    // finishes. False when the device cannot or failed; nothing else changes.
    virtual bool DiscardOutput() { return false; }

    // A descriptor that polls readable when Receive has something, for an
    // event loop that waits on the port among other things; -1 where there
    // is none (the simulated backend, which a test drives by its clock).
    virtual int ReceiveHandle() const { return -1; }
};

// What the caller lets an open do that a backend otherwise refuses.
struct OpenOptions {
    // Open a port that is the kernel's console. Off, such a port is refused:
    // bytes sent there land among the kernel's messages and a login's input.
    bool bAllowConsole = false;
};

// Opens devices by name. "COM1" and "COM2" are the names the program uses;
// a backend maps them to its own devices and may accept other names too.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    struct OpenResult {
        std::unique_ptr<SerialDevice> device;  // null when the open failed
        std::string path;                      // the device the name mapped to, if any
        // The device's other name, for people: the node path leads to when
        // it is a link (/dev/serial/by-id/... -> /dev/ttyUSB0), or the
        // stable link to path's node that survives a re-plug; empty when
        // there is none. Filled in whether or not the open succeeded.
        std::string alias;
        SerialError error;
        // The open succeeded, but a person should hear about this (one line).
        std::string warning;
    };

    virtual OpenResult Open(const std::string& name, const OpenOptions& options) = 0;
};

}  // namespace vantrell
