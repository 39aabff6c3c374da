// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxSerial.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "LinuxTty.h"
#include "ParmrkDecoder.h"
#include "Sleeper.h"
#include "UucpLock.h"

namespace vantrell {

namespace {

// ---------------------------------------------------------------- errors

SerialErrorKind KindOfErrno(int err) {
    if (err == ENOENT || err == ENODEV || err == ENXIO) return SerialErrorKind::NotFound;
    if (err == EBUSY || err == EWOULDBLOCK || err == EAGAIN) return SerialErrorKind::Busy;
    if (err == EACCES || err == EPERM) return SerialErrorKind::AccessDenied;
    // A directory is as much "not a serial device" as a regular file is.
    if (err == ENOTTY || err == EISDIR) return SerialErrorKind::NotSerial;
    if (err == EIO) return SerialErrorKind::Io;
    return SerialErrorKind::Other;
}

// The OS text, and after it why we were asking, when that helps a person.
SerialError OsError(int err, const char* why = nullptr, SerialErrorKind kind = SerialErrorKind::None) {
    std::string message = std::strerror(err);
    if (why != nullptr) {
        message += " (";
        message += why;
        message += ')';
    }
    return SerialError{kind == SerialErrorKind::None ? KindOfErrno(err) : kind, err, std::move(message)};
}

// Drivers without a control answer ENOTTY, some EINVAL: a pseudo-terminal
// has no modem lines and no line status register.
bool NotProvided(int err) { return err == ENOTTY || err == EINVAL; }

// ---------------------------------------------------------------- speeds

struct SpeedEntry {
    std::uint32_t baud;
    speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// 0 for a speed outside the table (B0 included).
std::uint32_t BaudOf(speed_t code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code) return entry.baud;
    }
    return 0;
}

bool SpeedCodeOf(std::uint32_t baud, speed_t& code) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- time

constexpr std::int64_t kNsPerUs = 1000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerS = 1000000000;
// Once the line time of the queue has passed, the transmitter is asked this
// often: short enough that a byte costs little more than its 2.29 ms on
// the line at 4800 baud, long enough not to spin.
constexpr std::int64_t kTxPollSliceNs = 100000;

// How late a received character may reach a read. A 16550's receive FIFO
// hands over what it holds once it has heard nothing for about four
// character times; a USB adapter sends a packet once its latency timer runs
// out (16 ms unless the driver shows another), and the host asks for one
// each 1 ms USB frame.
constexpr std::uint64_t kFifoTimeoutChars = 4;
constexpr std::uint32_t kUsbDefaultLatencyMs = 16;
constexpr std::uint64_t kUsbFrameUs = 1000;
// What the kernel adds before a read can have a character the hardware
// handed over: the tty layer passes it on from a work queue, whose thread
// waits for a processor like any other on a busy machine. Generous, since
// too little makes a listener cut a clean datagram short, and too much only
// lets it find one really cut short a little later.
constexpr std::uint64_t kKernelDeliveryUs = 20000;

// What one read takes at most; Receive reads again while it has room.
constexpr std::size_t kReadChunk = 256;

std::uint64_t MonotonicNowUs() { return static_cast<std::uint64_t>(MonotonicNowNs() / kNsPerUs); }

// ---------------------------------------------------------------- settings

tcflag_t CsizeOf(std::uint8_t dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

std::uint8_t DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

Parity ParityOf(const termios& settings) {
    const tcflag_t cflag = settings.c_cflag;
    if ((cflag & PARENB) == 0) return Parity::None;
    const bool odd = (cflag & PARODD) != 0;
    if ((cflag & CMSPAR) != 0) return odd ? Parity::Mark : Parity::Space;
    return odd ? Parity::Odd : Parity::Even;
}

tcflag_t ParityFlags(Parity parity) {
    switch (parity) {
        case Parity::Odd: return PARENB | PARODD;
        case Parity::Even: return PARENB;
        case Parity::Mark: return PARENB | CMSPAR | PARODD;
        case Parity::Space: return PARENB | CMSPAR;
        case Parity::None: break;
    }
    return 0;
}

// Received characters flagged in the stream (see ParmrkDecoder.h), and
// flawed ones kept rather than dropped or turned into 0x00.
constexpr tcflag_t kParityCheckFlags = INPCK | PARMRK;

bool ChecksParity(const termios& settings) {
    return (settings.c_iflag & (kParityCheckFlags | IGNPAR)) == kParityCheckFlags;
}

// Bytes read with no marking: data, whatever their parity.
std::size_t PlainChars(const std::uint8_t* bytes, std::size_t n, ReceivedChar* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = ReceivedChar{};
        out[i].value = bytes[i];
    }
    return n;
}

// Start, data, parity and stop bits.
std::int64_t FrameBits(const termios& settings) {
    return 1 + DataBitsOf(settings.c_cflag) + ((settings.c_cflag & PARENB) != 0 ? 1 : 0) +
           ((settings.c_cflag & CSTOPB) != 0 ? 2 : 1);
}

// A device that dropped parity altogether, as DroppedSetting names it; the
// device says which hardware it is.
constexpr const char* kParityDropped = "the parity setting";

// What the device did not keep of what was asked, named for a person;
// null when it kept everything.
const char* DroppedSetting(const termios& wanted, const termios& held) {
    auto differs = [](tcflag_t a, tcflag_t b, tcflag_t mask) { return (a & mask) != (b & mask); };
    if (cfgetospeed(&wanted) != cfgetospeed(&held)) return "the speed setting";
    if (differs(wanted.c_cflag, held.c_cflag, CSIZE)) return "the data bits setting";
    if (differs(wanted.c_cflag, held.c_cflag, PARENB | PARODD | CMSPAR)) {
        if ((wanted.c_cflag & CMSPAR) != 0 && (held.c_cflag & PARENB) != 0) {
            return "mark and space parity (CMSPAR): the driver has odd and even only";
        }
        return kParityDropped;
    }
    if (differs(wanted.c_cflag, held.c_cflag, CSTOPB)) return "the stop bits setting";
    if (differs(wanted.c_iflag, held.c_iflag, kParityCheckFlags | IGNPAR)) return "the parity check setting";
    if (differs(wanted.c_cflag, held.c_cflag, CRTSCTS)) return "the RTS/CTS flow control setting";
    if (differs(wanted.c_iflag, held.c_iflag, IXON | IXOFF)) return "the XON/XOFF setting";
    return nullptr;
}

// ---------------------------------------------------------------- device

// What is behind a device, as far as its messages need to know.
enum class Hardware { Uart, PseudoTerminal, MiniUart };

// What a device had before we opened it, put back when we let it go.
struct DeviceOrigin {
    termios settings{};
    std::optional<int> modemLines;  // none on a device without modem lines
};

class LinuxSerialDevice final : public SerialDevice {
public:
    // fd is open, flocked and claimed with TIOCEXCL; lock is our UUCP lock
    // file, if we could make one. The device owns both from here on.
    // receivePath says how late received characters reach a read;
    // changed, what was changed to make that shorter, put back at the end.
    LinuxSerialDevice(int fd, std::string path, const DeviceOrigin& origin, std::unique_ptr<UucpLock> lock,
                      TtyReceivePath receivePath, std::vector<TtyAttributeChange> changed, Hardware hardware)
        : m_fd(fd), m_strPath(std::move(path)), m_termios(origin.settings), m_origin(origin),
          m_pLock(std::move(lock)), m_receivePath(receivePath), m_changed(std::move(changed)), m_hardware(hardware),
          m_nOpenUs(MonotonicNowUs()) {
        // The errors counted before the open are none of ours.
        if (const std::optional<ParmrkDecoder::Counts> counts = ReadCounts()) m_decoder = ParmrkDecoder(*counts);
    }

    ~LinuxSerialDevice() override {
        PutBack();
        // While the port is still ours: a new trigger level empties the
        // FIFO, and the next program's is not ours to empty.
        RestoreAttributes(m_changed);
        // No one had claimed the port when it was opened (TIOCGEXCL), so
        // the claim is ours to clear, and must be: a pseudo-terminal keeps
        // its exclusive flag while its master is open, which would lock
        // every later user out. Closing drops the flock; the lock file goes
        // last, once the port really is free.
        ioctl(m_fd, TIOCNXCL);
        close(m_fd);
        m_pLock.reset();
    }

    LinuxSerialDevice(const LinuxSerialDevice&) = delete;
    LinuxSerialDevice& operator=(const LinuxSerialDevice&) = delete;

    bool ReadSettings(LineSettings& settings) override {
        termios current{};
        if (tcgetattr(m_fd, &current) != 0) return Fail(OsError(errno, "reading the line settings"));
        int lines = 0;
        if (ioctl(m_fd, TIOCMGET, &lines) != 0) {
            if (!NotProvided(errno)) return Fail(OsError(errno, "reading the modem lines"));
            lines = 0;
        }
        m_termios = current;

        settings.baudRate = BaudOf(cfgetospeed(&current));
        settings.dataBits = DataBitsOf(current.c_cflag);
        settings.parity = ParityOf(current);
        settings.stopBits = (current.c_cflag & CSTOPB) != 0 ? 2 : 1;
        settings.parityCheck = ChecksParity(current);
        settings.ctsFlow = (current.c_cflag & CRTSCTS) != 0;
        settings.dsrFlow = false;
        settings.xonXoffOutput = (current.c_iflag & IXON) != 0;
        settings.xonXoffInput = (current.c_iflag & IXOFF) != 0;
        settings.dtr = (lines & TIOCM_DTR) != 0;
        settings.rts = (lines & TIOCM_RTS) != 0;
        return true;
    }

    bool ApplySettings(const LineSettings& settings) override {
        if (settings.dsrFlow) return Refuse("DSR flow control is not available on Linux");
        if (settings.dataBits < 5 || settings.dataBits > 8) return Refuse("data bits must be 5 to 8");
        if (settings.stopBits != 1 && settings.stopBits != 2) return Refuse("stop bits must be 1 or 2");
        speed_t speed = B0;
        if (!SpeedCodeOf(settings.baudRate, speed)) {
            return Refuse(std::to_string(settings.baudRate) + " baud is not a standard speed");
        }

        termios wanted = m_termios;
        // Raw: the bytes go out exactly as written, and nothing that comes
        // in is echoed back onto the bus.
        wanted.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF | IXANY | INPCK);
        wanted.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        wanted.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
        wanted.c_cflag |= CLOCAL | CREAD | CsizeOf(settings.dataBits);
        if (settings.stopBits == 2) wanted.c_cflag |= CSTOPB;
        wanted.c_cflag |= ParityFlags(settings.parity);
        if (settings.ctsFlow) wanted.c_cflag |= CRTSCTS;
        if (settings.parityCheck) wanted.c_iflag |= kParityCheckFlags;
        if (settings.xonXoffOutput) wanted.c_iflag |= IXON;
        if (settings.xonXoffInput) wanted.c_iflag |= IXOFF;
        if (cfsetispeed(&wanted, speed) != 0 || cfsetospeed(&wanted, speed) != 0) {
            return Refuse(std::to_string(settings.baudRate) + " baud is not a standard speed");
        }

        // Only a read back tells whether the device holds what we asked:
        // a driver may drop a field and still report success, and whether
        // glibc then reports EINVAL depends on which field it was.
        m_bSettingsChanged = true;
        const int setError = tcsetattr(m_fd, TCSANOW, &wanted) == 0 ? 0 : errno;
        termios held{};
        const int readError = tcgetattr(m_fd, &held) == 0 ? 0 : errno;
        const char* dropped = readError == 0 ? DroppedSetting(wanted, held) : nullptr;
        if (setError != 0 || readError != 0 || dropped != nullptr) {
            // All or nothing: put back what the device had before.
            tcsetattr(m_fd, TCSANOW, &m_termios);
            if (dropped == kParityDropped) return RefuseParity();
            if (dropped != nullptr) return Refuse(std::string("the device dropped ") + dropped);
            if (setError != 0) {
                return Fail(OsError(setError, "applying the line settings",
                                    setError == EINVAL ? SerialErrorKind::Unsupported : SerialErrorKind::None));
            }
            return Fail(OsError(readError, "reading the line settings back"));
        }
        m_termios = held;
        return SetModemLines(settings.dtr, settings.rts);
    }

    bool ReadTimeouts(Timeouts& timeouts) override {
        timeouts = m_timeouts;
        return true;
    }

    bool ApplyTimeouts(const Timeouts& timeouts) override {
        m_timeouts = timeouts;
        return true;
    }

    bool SelectEvents(std::uint32_t mask) override {
        m_nEventMask = mask;
        return true;
    }

    bool WriteByte(std::uint8_t byte) override { return WriteAll(&byte, 1); }

    bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override { return WriteAll(bytes, count); }

    bool CanReceive() const override { return true; }

    int ReceiveHandle() const override { return m_fd; }

    bool SupportsMarkSpaceParity() const override {
#ifdef CMSPAR
        return true;
#else
        return false;
#endif
    }

    bool DiscardOutput() override {
        if (tcflush(m_fd, TCOFLUSH) != 0) return Fail(OsError(errno, "discarding output"));
        return true;
    }

    bool Receive(ReceivedChar* out, std::size_t capacity, std::size_t& count) override {
        count = 0;
        if (capacity == 0) return true;
        const bool marked = ChecksParity(m_termios);
        // A 0xFF held back when marking was turned off was data.
        std::uint8_t lone = 0;
        if (!marked && m_decoder.Flush(lone)) {
            PlainChars(&lone, 1, &m_spare.emplace());
            Stamp(&*m_spare, 1, MonotonicNowUs());
        }
        if (m_spare) {
            out[count++] = *m_spare;
            m_spare.reset();
        }
        std::uint8_t buffer[kReadChunk];
        ReceivedChar decoded[kReadChunk + 1];
        while (count < capacity) {
            const std::size_t wanted = std::min(capacity - count, sizeof buffer);
            ssize_t got = 0;
            do {
                got = read(m_fd, buffer, wanted);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return FailReceive(OsError(errno, "reading"), count);
            }
            if (got == 0) {
                // A tty that was hung up (an adapter pulled out) reads as
                // end of file; a quiet one, with no minimum count, reads 0.
                if (HungUp()) return FailReceive(OsError(EIO, "the device hung up"), count);
                break;
            }
            const std::uint64_t nowUs = MonotonicNowUs();
            const auto n = static_cast<std::size_t>(got);
            std::optional<ParmrkDecoder::Counts> counts;
            if (!m_bNoCounters) {
                counts = ReadCounts();
                if (!counts && !m_bNoCounters) return FailReceive(m_lastError, count);
            }
            const std::size_t taken = m_decoder.Decode(buffer, n, marked, counts, decoded);
            Stamp(decoded, taken, nowUs);
            // A 0xFF left over from the read before can make one more
            // character than bytes read; it waits for the next call.
            const std::size_t fits = std::min(taken, capacity - count);
            std::copy(decoded, decoded + fits, out + count);
            count += fits;
            if (fits < taken) m_spare = decoded[fits];
            if (n < wanted) break;  // the driver had no more
        }
        return true;
    }

    std::uint64_t ReceiveDelayUs() const override {
        const auto frameUs = static_cast<std::uint64_t>((FrameNs() + kNsPerUs - 1) / kNsPerUs);
        return ReceiveLatencyUs(frameUs) + kKernelDeliveryUs;
    }

    bool QueryLine(LineState& state) override {
        int waiting = 0;
        if (ioctl(m_fd, FIONREAD, &waiting) != 0) return Fail(OsError(errno, "asking for the input queue"));
        const auto frameUs = static_cast<std::uint64_t>((FrameNs() + kNsPerUs - 1) / kNsPerUs);
        const auto txEndUs = static_cast<std::uint64_t>((m_nTxLineEndNs + kNsPerUs - 1) / kNsPerUs);
        std::uint64_t lastUs = std::max({m_nOpenUs, m_nLastHeardUs, txEndUs});
        // What waits in the driver ended by now at the latest.
        if (waiting > 0 || m_decoder.Pending() || m_spare) lastUs = std::max(lastUs, MonotonicNowUs());
        state.busy = false;
        state.idleSinceUs = lastUs + frameUs + ReceiveLatencyUs(frameUs);
        return true;
    }

    bool WaitEvent(std::uint32_t& events, std::uint32_t limitMs) override {
        events = 0;
        if ((m_nEventMask & kEventTxEmpty) == 0) {
            return Fail(SerialError{SerialErrorKind::Other, 0, "no event selected to wait for"});
        }
        const std::int64_t deadline = MonotonicNowNs() + static_cast<std::int64_t>(limitMs) * kNsPerMs;
        bool firstPause = true;
        for (;;) {
            int queued = 0;
            if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) return Fail(OsError(errno, "asking for the output queue"));
            bool shifterEmpty = true;
            if (!m_bNoLineStatus) {
                unsigned int lineStatus = 0;
                if (ioctl(m_fd, TIOCSERGETLSR, &lineStatus) == 0) {
                    shifterEmpty = (lineStatus & TIOCSER_TEMT) != 0;
                } else if (NotProvided(errno)) {
                    m_bNoLineStatus = true;  // the driver will not grow one
                } else {
                    return Fail(OsError(errno, "asking for the line status"));
                }
            }
            if (queued <= 0 && shifterEmpty) {
                m_bWritePending = false;
                events = kEventTxEmpty;
                return true;
            }

            const std::int64_t now = MonotonicNowNs();
            if (now >= deadline) {
                return Fail(SerialError{SerialErrorKind::TimedOut, 0,
                                        "the transmitter did not empty within " + std::to_string(limitMs) + " ms"});
            }
            std::int64_t wake = now + kTxPollSliceNs;
            if (firstPause) {
                // The queue cannot empty faster than the line carries it,
                // counted from the write that started it.
                const std::int64_t frames = std::max<std::int64_t>(queued, m_bWritePending ? 1 : 0);
                const std::int64_t from = m_bWritePending ? m_nWriteNs : now;
                wake = std::max(wake, from + frames * FrameNs());
                firstPause = false;
            }
            wake = std::min(wake, deadline);
            while (!SleepUntilNs(wake)) {
            }
        }
    }

    const std::string& Path() const override { return m_strPath; }
    const SerialError& LastError() const override { return m_lastError; }

private:
    bool WriteAll(const std::uint8_t* bytes, std::size_t count) {
        const auto limitMs =
            m_timeouts.WriteLimitMs(static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
        // Both write fields zero means no bound, as on the platform the
        // seam stands in for.
        const bool bounded = m_timeouts.writeTotalMultiplier != 0 || m_timeouts.writeTotalConstant != 0;
        const std::int64_t deadline = MonotonicNowNs() + static_cast<std::int64_t>(limitMs) * kNsPerMs;
        std::size_t done = 0;
        while (done < count) {
            const std::int64_t attempt = MonotonicNowNs();
            const ssize_t written = write(m_fd, bytes + done, count - done);
            if (written > 0) {
                NoteWritten(attempt, static_cast<std::size_t>(written));
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return Fail(OsError(errno, "writing"));
            }
            // The driver's buffer is full: wait for room, within the bound.
            int pollMs = -1;
            if (bounded) {
                const std::int64_t left = deadline - MonotonicNowNs();
                if (left <= 0) {
                    const std::string what = count == 1 ? "the byte"
                                                        : std::to_string(count - done) + " of " +
                                                              std::to_string(count) + " bytes";
                    return Fail(SerialError{SerialErrorKind::TimedOut, 0,
                                            what + " found no room within " + std::to_string(limitMs) + " ms"});
                }
                pollMs = static_cast<int>((left + kNsPerMs - 1) / kNsPerMs);
            }
            pollfd ready{m_fd, POLLOUT, 0};
            const int polled = poll(&ready, 1, pollMs);
            if (polled < 0 && errno != EINTR) return Fail(OsError(errno, "waiting to write"));
            if (polled > 0 && (ready.revents & POLLOUT) == 0 &&
                (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return Fail(OsError(EIO, "the device hung up"));
            }
        }
        return true;
    }

    // The line time of what was just handed to the driver: it follows
    // what is still going out, or starts now.
    void NoteWritten(std::int64_t attemptNs, std::size_t bytes) {
        m_bWritePending = true;
        m_nWriteNs = attemptNs;
        m_nTxLineEndNs = std::max(attemptNs, m_nTxLineEndNs) + static_cast<std::int64_t>(bytes) * FrameNs();
    }

    // The characters of one read, which ended at nowUs at the latest: the
    // last then, each earlier one a frame before the next, none before the
    // last one of the read before.
    void Stamp(ReceivedChar* chars, std::size_t n, std::uint64_t nowUs) {
        if (n == 0) return;
        const auto frameUs = static_cast<std::uint64_t>(FrameNs() / kNsPerUs);
        const Parity parity = ParityOf(m_termios);
        std::uint64_t at = std::max(nowUs, m_nLastHeardUs);
        for (std::size_t i = n; i-- > 0;) {
            chars[i].parity = parity;
            chars[i].atUs = at;
            at = std::max(at > frameUs ? at - frameUs : 0, m_nLastHeardUs);
        }
        m_nLastHeardUs = chars[n - 1].atUs;
    }

    // The driver's counters now; nothing from a driver without them (a
    // pseudo-terminal), which is then asked no more, or when asking failed
    // (m_lastError says why).
    std::optional<ParmrkDecoder::Counts> ReadCounts() {
        serial_icounter_struct now{};
        if (ioctl(m_fd, TIOCGICOUNT, &now) != 0) {
            if (NotProvided(errno)) {
                m_bNoCounters = true;
            } else {
                Fail(OsError(errno, "reading the error counters"));
            }
            return std::nullopt;
        }
        ParmrkDecoder::Counts counts;
        counts.rx = static_cast<std::uint32_t>(now.rx);
        counts.frame = static_cast<std::uint32_t>(now.frame);
        counts.parity = static_cast<std::uint32_t>(now.parity);
        counts.brk = static_cast<std::uint32_t>(now.brk);
        counts.overrun = static_cast<std::uint32_t>(now.overrun) + static_cast<std::uint32_t>(now.buf_overrun);
        return counts;
    }

    bool HungUp() const {
        pollfd ready{m_fd, POLLIN, 0};
        return poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    bool FailReceive(SerialError error, std::size_t& count) {
        count = 0;
        return Fail(std::move(error));
    }

    std::uint64_t ReceiveLatencyUs(std::uint64_t frameUs) const {
        // A FIFO also holds what it heard until its trigger level is
        // reached, while the characters keep coming.
        if (!m_receivePath.usb) {
            const std::uint64_t trigger = m_receivePath.fifoTrigger.value_or(1);
            const std::uint64_t heldBehind = trigger > 1 ? trigger - 1 : 0;
            return std::max(kFifoTimeoutChars, heldBehind) * frameUs;
        }
        return std::uint64_t{m_receivePath.latencyTimerMs.value_or(kUsbDefaultLatencyMs)} * 1000 + kUsbFrameUs;
    }

    bool Fail(SerialError error) {
        m_lastError = std::move(error);
        return false;
    }

    bool Refuse(std::string why) { return Fail(SerialError{SerialErrorKind::Unsupported, 0, std::move(why)}); }

    // A device without parity, said as what it is: only the Raspberry Pi's
    // mini UART gets the advice that fits it.
    bool RefuseParity() {
        SerialError error{SerialErrorKind::Unsupported, 0, "the device dropped the parity setting: "};
        switch (m_hardware) {
            case Hardware::PseudoTerminal:
                error.message += "a pseudo-terminal has no parity";
                break;
            case Hardware::MiniUart:
                error.message += "a Raspberry Pi's mini UART has no parity";
                error.hint = "use the Pi's PL011 UART (dtoverlay=disable-bt in config.txt, then /dev/ttyAMA0) or "
                             "a USB serial adapter";
                break;
            case Hardware::Uart:
                error.message += "a UART without parity";
                error.hint = "use a UART that can send parity, or a USB serial adapter";
                break;
        }
        return Fail(std::move(error));
    }

    std::int64_t FrameNs() const {
        const std::uint32_t baud = BaudOf(cfgetospeed(&m_termios));
        return baud == 0 ? 0 : FrameBits(m_termios) * kNsPerS / baud;
    }

    bool SetModemLines(bool dtr, bool rts) {
        // The lines stay as set while we hold the port exclusively, so a
        // settings change that leaves them alone costs no ioctl: between
        // the bytes of a gateway's datagram every microsecond counts.
        const int wanted = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        if (m_linesSet && *m_linesSet == wanted) return true;
        m_bLinesChanged = true;
        const int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        const int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        for (auto [request, bits] : {std::pair<unsigned long, int>{TIOCMBIS, raise}, {TIOCMBIC, lower}}) {
            if (bits == 0) continue;
            if (ioctl(m_fd, request, &bits) != 0) {
                if (NotProvided(errno)) {  // no modem lines to set, now or later
                    m_linesSet = wanted;
                    return true;
                }
                m_linesSet.reset();
                return Fail(OsError(errno, "setting DTR and RTS"));
            }
        }
        m_linesSet = wanted;
        return true;
    }

    // The settings and modem lines the device had before the open, as far
    // as we changed them. Bytes still queued would go out under the old
    // settings, so they are dropped first; the port waits for each byte
    // to leave, so only a send that failed leaves any.
    void PutBack() {
        if (m_bSettingsChanged) {
            int queued = 0;
            if (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) tcflush(m_fd, TCOFLUSH);
            tcsetattr(m_fd, TCSANOW, &m_origin.settings);
        }
        if (m_bLinesChanged && m_origin.modemLines) {
            SetModemLines((*m_origin.modemLines & TIOCM_DTR) != 0, (*m_origin.modemLines & TIOCM_RTS) != 0);
        }
    }

    int m_fd;
    std::string m_strPath;
    termios m_termios;           // as last read from the device
    DeviceOrigin m_origin;
    std::unique_ptr<UucpLock> m_pLock;
    bool m_bSettingsChanged = false;
    bool m_bLinesChanged = false;
    std::optional<int> m_linesSet;  // DTR and RTS as we last set them
    Timeouts m_timeouts;         // Linux keeps none; the writes honour these
    std::uint32_t m_nEventMask = 0;
    bool m_bWritePending = false;   // a byte written since the last TX empty
    std::int64_t m_nWriteNs = 0;    // when that byte was handed to the driver
    bool m_bNoLineStatus = false;   // TIOCSERGETLSR is not provided
    std::int64_t m_nTxLineEndNs = 0;  // when what we wrote has left the line, as far as we know
    TtyReceivePath m_receivePath;
    std::vector<TtyAttributeChange> m_changed;  // put back once the port is closed
    Hardware m_hardware;
    std::uint64_t m_nOpenUs;          // nothing heard before this is known
    std::uint64_t m_nLastHeardUs = 0;  // the stamp of the last character received
    ParmrkDecoder m_decoder;            // with the driver's counters, where it has them
    std::optional<ReceivedChar> m_spare;  // decoded, not yet taken
    bool m_bNoCounters = false;         // TIOCGICOUNT is not provided
    SerialError m_lastError;
};

// Closes the descriptor on every way out of Open but the one that hands it
// to a device.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

SerialError NotSerial(std::string why) { return SerialError{SerialErrorKind::NotSerial, 0, std::move(why)}; }

SerialError Busy(std::string why, int err = 0) { return SerialError{SerialErrorKind::Busy, err, std::move(why)}; }

const char* KindOfNode(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISBLK(mode)) return "a block device, such as a disk";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a character device";
}

// The UUCP locks to look at: the canonical device's, which is ours, and the
// name the user gave when it is a different one below /dev.
std::vector<std::string> LockNames(const std::string& given, const std::string& canonical) {
    std::vector<std::string> names{UucpLock::NameFor(canonical)};
    if (given.rfind("/dev/", 0) == 0 && UucpLock::NameFor(given) != names.front()) {
        names.push_back(UucpLock::NameFor(given));
    }
    return names;
}

SerialError OpenDevicePath(const std::string& path, const OpenOptions& options, const LinuxRoots& roots,
                           SerialBackend::OpenResult& result) {
    // What the kernel says of the path comes first: a device that is not a
    // tty (a watchdog starts counting when opened) must not even be opened.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return OsError(errno);
    const std::string canonical = resolved;
    struct stat node {};
    if (stat(canonical.c_str(), &node) != 0) return OsError(errno);
    if (!S_ISCHR(node.st_mode)) return NotSerial(KindOfNode(node.st_mode));
    if (const char* why = NotASerialLine(node.st_rdev)) return NotSerial(why);
    const std::optional<std::string> tty = TtyNameOf(roots.sysClassTty, node.st_rdev);
    if (!tty && !KernelListsTty(roots.proc, node.st_rdev)) {
        return NotSerial("the kernel lists device " + std::to_string(major(node.st_rdev)) + ":" +
                         std::to_string(minor(node.st_rdev)) + " as no tty");
    }
    if (tty && !options.bAllowConsole && IsKernelConsole(roots.sysClassTty, *tty)) {
        return SerialError{SerialErrorKind::Console, 0, (*tty == "console" ? "it" : *tty) + " is the kernel's console"};
    }

    // Locks, the oldest kind first: a port held by lock file alone is
    // never opened.
    UucpLock::Attempt uucp = UucpLock::Take(roots.lockDir, LockNames(path, canonical), roots.proc);
    if (uucp.busy) return uucp.busy;

    // O_NONBLOCK so the open does not wait for carrier; it stays set, since
    // the writes are bounded with poll.
    const int fd = open(canonical.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY) return Busy("another program claimed it for itself (TIOCEXCL), or the kernel uses it", err);
        return OsError(err);
    }
    FdGuard guard(fd);
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return OsError(errno);
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != node.st_rdev) {
        return SerialError{SerialErrorKind::Other, 0, "the device changed while it was being opened"};
    }
    // Root gets past another program's TIOCEXCL; it must not get past it
    // into that program's session.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        return Busy("another program claimed it for itself (TIOCEXCL)");
    }
    // The lock before our own claim: a port we cannot have must not be
    // left marked exclusive on the holder's behalf.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) return OsError(err, "locking the port");
        const std::optional<pid_t> holder = FlockHolder(roots.proc, opened.st_dev, opened.st_ino);
        return Busy(holder ? "held by " + DescribeProcess(roots.proc, *holder) : "another program has it locked", err);
    }
    DeviceOrigin origin;
    if (tcgetattr(fd, &origin.settings) != 0) {
        // Only ENOTTY says what the device is; EIO is a device that failed.
        const int err = errno;
        return OsError(err, err == ENOTTY ? "not a serial device" : "reading the line settings");
    }
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) origin.modemLines = lines;
    if (ioctl(fd, TIOCEXCL) != 0) return OsError(errno, "claiming the port");

    TtyReceivePath receivePath = tty ? ReceivePathOf(roots.sysClassTty, *tty) : TtyReceivePath{};
    const Hardware hardware = tty && IsMiniUart(roots.sysClassTty, *tty) ? Hardware::MiniUart
                              : IsPseudoTerminal(node.st_rdev)             ? Hardware::PseudoTerminal
                                                                         : Hardware::Uart;
    // Before the first read: a new trigger level empties the UART's FIFO.
    std::vector<TtyAttributeChange> changed =
        tty ? ShortenReceivePath(roots.sysClassTty, *tty, receivePath) : std::vector<TtyAttributeChange>{};
    result.device = std::make_unique<LinuxSerialDevice>(guard.Release(), path, origin, std::move(uucp.lock),
                                                        receivePath, std::move(changed), hardware);
    result.warning = std::move(uucp.warning);
    return SerialError{};
}

}  // namespace

LinuxSerialBackend::LinuxSerialBackend(LinuxRoots roots)
    : m_roots(std::move(roots)), m_map(m_roots.sysClassTty, m_roots.dev) {}

SerialBackend::OpenResult LinuxSerialBackend::Open(const std::string& name, const OpenOptions& options) {
    OpenResult result;
    if (!name.empty() && name.front() == '/') {
        result.path = name;
    } else if (std::optional<int> number = ComPortMap::ParseComName(name)) {
        std::optional<std::string> path = m_map.Resolve(name);
        if (!path) {
            // A machine whose only UART is the console (a server, a virtual
            // machine, a Raspberry Pi with console=serial0) has a serial
            // port a person can see, and should hear why it does not count.
            std::string passedOver;
            for (const SerialPortEntry& entry : m_map.Scan()) {
                if (entry.console) passedOver = "; " + entry.name + " is the kernel's console, which never counts";
            }
            result.error = SerialError{SerialErrorKind::NotFound, 0,
                                       "this machine has no serial port COM" + std::to_string(*number) + passedOver};
            return result;
        }
        result.path = *path;
    } else {
        result.error = SerialError{SerialErrorKind::NotFound, 0,
                                   "\"" + name + "\" is neither COMn nor a device path"};
        return result;
    }
    // The other name people know the device by: the node behind a link,
    // or udev's stable link to a node.
    char resolved[PATH_MAX];
    if (realpath(result.path.c_str(), resolved) != nullptr) {
        result.alias = resolved != result.path ? std::string(resolved) : m_map.StableNameOf(result.path).value_or("");
    }
    result.error = OpenDevicePath(result.path, options, m_roots, result);
    return result;
}

SerialBackend& SystemSerialBackend() {
    static LinuxSerialBackend backend;
    return backend;
}

}  // namespace vantrell
