// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux backend over pseudo-terminals. A pty is a tty without a UART:
// it takes raw mode and speeds but forces CS8 and drops PARENB, which is
// exactly the silent refusal the backend must catch. The machine's real
// serial ports are never opened: COM names resolve through a fake tree,
// and lock files go to a lock directory of the test's own.
#include "LinuxSerial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SeaTalkLine.h"
#include "SeaTalkPort.h"
#include "Sleeper.h"
#include "UucpLock.h"

namespace vantrell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// How long a test waits for bytes that the kernel moves between the two
// ends of a pty on its own schedule. Only a bound, never a measurement.
constexpr int kSettleMs = 2000;

// Tells whether anything opened a file since the watch began: the kernel
// queues the event as part of the open itself, so nothing is waited for.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0) << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), IN_OPEN), 0) << path << ": " << std::strerror(errno);
    }
    ~OpenWatch() { close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Opened() {
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (read(m_fd, events, sizeof events) > 0) any = true;
        return any;
    }

private:
    int m_fd;
};

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }


// A pseudo-terminal whose master nobody reads unless a test does, and a
// scratch dir with a fake /sys/class/tty and /dev in which ttyUSB0 is the
// pty, so "COM1" means the pty and nothing else.
class LinuxSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_master, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        const char* slave = ptsname(m_master);
        ASSERT_NE(slave, nullptr);
        m_strSlave = slave;

        char pattern[] = "/tmp/vantrell-linux-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_scratch = pattern;
        fs::create_directories(m_scratch / "sys" / "ttyUSB0");
        fs::create_directories(m_scratch / "dev");
        fs::create_directories(m_scratch / "lock");
        fs::create_symlink(m_strSlave, m_scratch / "dev" / "ttyUSB0");
        m_roots.sysClassTty = (m_scratch / "sys").string();
        m_roots.dev = (m_scratch / "dev").string();
        m_roots.lockDir = (m_scratch / "lock").string();
        m_pBackend = std::make_unique<LinuxSerialBackend>(m_roots);
    }

    // Gives the fake ttyUSB0 the pty's device number, so the backend knows
    // the pty by that name, and writes one of its attributes.
    void DressAsTtyUsb0(const char* attribute, const char* value) {
        struct stat info {};
        ASSERT_EQ(stat(m_strSlave.c_str(), &info), 0);
        std::ofstream(m_scratch / "sys" / "ttyUSB0" / "dev") << DeviceNumber(info.st_rdev) << '\n';
        if (attribute != nullptr) std::ofstream(m_scratch / "sys" / "ttyUSB0" / attribute) << value << '\n';
    }

    std::string LockFileOfSlave() const {
        return (m_scratch / "lock" / ("LCK.." + UucpLock::NameFor(m_strSlave))).string();
    }

    // The pty's settings as the kernel holds them, read through a
    // descriptor of the test's own.
    termios SlaveSettings() {
        termios settings{};
        EXPECT_EQ(tcgetattr(m_master, &settings), 0) << std::strerror(errno);
        return settings;
    }

    void TearDown() override {
        if (m_master >= 0) close(m_master);
        std::error_code ec;
        if (!m_scratch.empty()) fs::remove_all(m_scratch, ec);
    }

    std::unique_ptr<SerialDevice> OpenSlave() {
        SerialBackend::OpenResult opened = m_pBackend->Open(m_strSlave, {});
        EXPECT_TRUE(opened.device) << opened.error.message;
        return std::move(opened.device);
    }

    // Everything that reaches the master, reading until expected bytes came
    // or the line stayed quiet for kSettleMs.
    std::string DrainMaster(std::size_t expected) {
        std::string got;
        char buffer[4096];
        while (got.size() < expected) {
            pollfd ready{m_master, POLLIN, 0};
            if (poll(&ready, 1, kSettleMs) <= 0) break;
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    bool MasterHasData(int waitMs) {
        pollfd ready{m_master, POLLIN, 0};
        return poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN) != 0;
    }

    int m_master = -1;
    std::string m_strSlave;
    fs::path m_scratch;
    LinuxRoots m_roots;
    std::unique_ptr<LinuxSerialBackend> m_pBackend;
};

TEST_F(LinuxSerialTest, SecondOpenIsBusyUntilTheFirstDeviceIsGone) {
    std::unique_ptr<SerialDevice> first = OpenSlave();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Path(), m_strSlave);

    SerialBackend::OpenResult second = m_pBackend->Open(m_strSlave, {});
    EXPECT_FALSE(second.device);
    EXPECT_EQ(second.error.kind, SerialErrorKind::Busy) << second.error.message;
    EXPECT_EQ(second.path, m_strSlave);

    first.reset();
    EXPECT_TRUE(OpenSlave());
}

TEST_F(LinuxSerialTest, ComNameOpensTheMappedDevice) {
    SerialBackend::OpenResult opened = m_pBackend->Open("com1", {});
    ASSERT_TRUE(opened.device) << opened.error.message;
    EXPECT_EQ(opened.path, (m_scratch / "dev" / "ttyUSB0").string());
}

// A USB adapter is known by its node and by udev's link under
// /dev/serial/by-id; whichever a person gives, the open names the other.
TEST_F(LinuxSerialTest, AnOpenNamesTheDeviceAndItsStableLink) {
    const fs::path byId = m_scratch / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_directories(byId.parent_path());
    fs::create_symlink("../../ttyUSB0", byId);
    const struct {
        std::string name;
        std::string path;
        std::string alias;
    } cases[] = {
        {byId.string(), byId.string(), m_strSlave},
        {m_strSlave, m_strSlave, byId.string()},
        {"COM1", (m_scratch / "dev" / "ttyUSB0").string(), m_strSlave},
        {(m_scratch / "dev" / "ttyUSB9").string(), (m_scratch / "dev" / "ttyUSB9").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialBackend::OpenResult opened = m_pBackend->Open(c.name, {});
        EXPECT_EQ(opened.path, c.path);
        EXPECT_EQ(opened.alias, c.alias);
    }
}

TEST_F(LinuxSerialTest, OpenFailuresSayWhatKindOfFailure) {
    const std::string regular = (m_scratch / "script.id").string();
    std::ofstream(regular) << "86 01 00\n";
    const struct {
        std::string name;
        SerialErrorKind kind;
        std::string path;     // what OpenResult.path must name
        std::string message;  // a part of the message
    } cases[] = {
        {(m_scratch / "dev" / "ttyUSB9").string(), SerialErrorKind::NotFound,
         (m_scratch / "dev" / "ttyUSB9").string(), "No such file"},
        {"/dev/null", SerialErrorKind::NotSerial, "/dev/null", "the kernel lists device 1:3 as no tty"},
        {regular, SerialErrorKind::NotSerial, regular, "a regular file"},
        {m_scratch.string(), SerialErrorKind::NotSerial, m_scratch.string(), "directory"},
        {"COM2", SerialErrorKind::NotFound, "", "COM2"},
        {"COMx", SerialErrorKind::NotFound, "", "COMx"},
        {"ttyUSB0", SerialErrorKind::NotFound, "", "neither COMn nor a device path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialBackend::OpenResult opened = m_pBackend->Open(c.name, {});
        EXPECT_FALSE(opened.device);
        EXPECT_EQ(opened.error.kind, c.kind);
        EXPECT_EQ(opened.path, c.path);
        EXPECT_THAT(opened.error.message, HasSubstr(c.message));
    }
}

TEST_F(LinuxSerialTest, NoParityLineReadsBackAsAppliedAndIsRaw) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    LineSettings line;
    ASSERT_TRUE(device->ReadSettings(line));
    const LineSettings wanted = SeaTalkOpenLine();
    ASSERT_TRUE(device->ApplySettings(wanted)) << device->LastError().message;

    LineSettings held;
    ASSERT_TRUE(device->ReadSettings(held));
    EXPECT_EQ(held, wanted);

    // A pty cooks output by default (ONLCR turns "\n" into "\r\n"); a raw
    // line sends the one byte written and nothing else.
    ASSERT_TRUE(device->WriteByte('\n'));
    EXPECT_EQ(DrainMaster(1), "\n");
    EXPECT_FALSE(MasterHasData(50));
}

TEST_F(LinuxSerialTest, ModemLinesAreNoErrorOnADeviceWithoutThem) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "raise DTR and RTS" : "lower DTR and RTS");
        LineSettings line = SeaTalkOpenLine();
        line.dtr = on;
        line.rts = on;
        EXPECT_TRUE(device->ApplySettings(line)) << device->LastError().message;
    }
}

TEST_F(LinuxSerialTest, SettingsTheDeviceCannotHoldAreRefusedAndUndone) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine())) << device->LastError().message;

    struct Case {
        const char* title;
        void (*edit)(LineSettings&);
        const char* message;
    };
    const Case cases[] = {
        {"odd parity, dropped by the pty", [](LineSettings& s) { s.parity = Parity::Odd; }, "parity"},
        {"even parity, dropped by the pty", [](LineSettings& s) { s.parity = Parity::Even; }, "parity"},
        {"mark parity, dropped by the pty", [](LineSettings& s) { s.parity = Parity::Mark; }, "parity"},
        {"space parity, dropped by the pty", [](LineSettings& s) { s.parity = Parity::Space; }, "parity"},
        {"7 data bits, forced back to 8", [](LineSettings& s) { s.dataBits = 7; }, "data bits"},
        {"DSR flow control", [](LineSettings& s) { s.dsrFlow = true; }, "DSR"},
        {"a speed outside the table", [](LineSettings& s) { s.baudRate = 4801; }, "4801"},
        {"9 data bits", [](LineSettings& s) { s.dataBits = 9; }, "data bits"},
        {"3 stop bits", [](LineSettings& s) { s.stopBits = 3; }, "stop bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        LineSettings line;
        ASSERT_TRUE(device->ReadSettings(line));
        c.edit(line);
        EXPECT_FALSE(device->ApplySettings(line));
        EXPECT_EQ(device->LastError().kind, SerialErrorKind::Unsupported);
        EXPECT_THAT(device->LastError().message, HasSubstr(c.message));

        LineSettings after;
        ASSERT_TRUE(device->ReadSettings(after));
        EXPECT_EQ(after, SeaTalkOpenLine()) << "the refused change was left half done";
    }
}

// The advice for a Raspberry Pi's mini UART (use the PL011 or a USB
// adapter) is given where that UART is, and nowhere else.
TEST_F(LinuxSerialTest, ADeviceWithoutParityIsNamedForWhatItIsAndOnlyTheMiniUartGetsItsAdvice) {
    struct Case {
        const char* title;
        bool miniUart;
        const char* message;
        const char* hint;
    } const cases[] = {
        {"a pseudo-terminal", false, "the device dropped the parity setting: a pseudo-terminal has no parity", ""},
        {"the mini UART", true, "the device dropped the parity setting: a Raspberry Pi's mini UART has no parity",
         "use the Pi's PL011 UART (dtoverlay=disable-bt in config.txt, then /dev/ttyAMA0) or a USB serial adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        DressAsTtyUsb0(nullptr, nullptr);
        const fs::path device = m_scratch / "sys" / "ttyUSB0" / "device";
        fs::remove_all(device);
        if (c.miniUart) {
            fs::create_directories(device);
            fs::create_symlink("../../../bus/platform/drivers/bcm2835-aux-uart", device / "driver");
        }
        SerialBackend::OpenResult opened = m_pBackend->Open("COM1", {});
        ASSERT_TRUE(opened.device) << opened.error.message;
        LineSettings line = SeaTalkOpenLine();
        line.parity = Parity::Odd;
        EXPECT_FALSE(opened.device->ApplySettings(line));
        EXPECT_EQ(opened.device->LastError().message, c.message);
        EXPECT_EQ(opened.device->LastError().hint, c.hint);
    }
}

TEST_F(LinuxSerialTest, WaitEndsAtOnceWhenTheQueueIsEmptyAndRefusesWithNoEventSelected) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine()));
    std::uint32_t events = 99;
    EXPECT_FALSE(device->WaitEvent(events, 1000));
    EXPECT_EQ(events, 0u);

    ASSERT_TRUE(device->SelectEvents(kEventTxEmpty));
    ASSERT_TRUE(device->WriteByte(0x86));
    EXPECT_TRUE(device->WaitEvent(events, 1000)) << device->LastError().message;
    EXPECT_EQ(events, kEventTxEmpty);
}

// The master never reads, so the pty's buffer fills; the write that finds
// no room must give up within its bound, and every write that succeeded
// must have put exactly one byte on the line.
TEST_F(LinuxSerialTest, WriteIntoAFullBufferTimesOutAfterWritingOneByteEachTime) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine()));
    Timeouts timeouts;
    timeouts.writeTotalConstant = 1;
    ASSERT_TRUE(device->ApplyTimeouts(timeouts));

    std::size_t written = 0;
    while (written < (std::size_t{1} << 22) && device->WriteByte(static_cast<std::uint8_t>('a' + written % 26))) {
        ++written;
    }
    EXPECT_EQ(device->LastError().kind, SerialErrorKind::TimedOut) << device->LastError().message;
    EXPECT_GT(written, 0u);

    const std::string line = DrainMaster(written);
    EXPECT_EQ(line.size(), written);
    EXPECT_FALSE(MasterHasData(50));
    EXPECT_EQ(line.substr(0, 3), "abc");
}

TEST_F(LinuxSerialTest, WriteToAHungUpPtyIsAnIoError) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    close(m_master);
    m_master = -1;
    EXPECT_FALSE(device->WriteByte(0x42));
    EXPECT_EQ(device->LastError().kind, SerialErrorKind::Io) << device->LastError().message;
    EXPECT_EQ(device->LastError().osError, EIO);
}

// What the other end of a pty writes comes back from Receive byte for byte,
// however small the batches: with parity checking on, the line discipline
// doubles every 0xFF, and a batch may end between the two. A pty has no
// parity, so every character is plain data under Parity::None.
TEST_F(LinuxSerialTest, ReceiveGivesWhatTheOtherEndSentInAnyBatchSize) {
    const std::string sent("\x41\xFF\x00\xFF\xFF\x86\xFF", 7);
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::unique_ptr<SerialDevice> device = OpenSlave();
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->CanReceive());
        ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine())) << device->LastError().message;
        const std::uint64_t before = SystemClock().NowUs();
        ASSERT_EQ(write(m_master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

        std::vector<ReceivedChar> heard;
        std::vector<ReceivedChar> batch(capacity);
        while (heard.size() < sent.size()) {
            pollfd ready{device->ReceiveHandle(), POLLIN, 0};
            if (poll(&ready, 1, kSettleMs) <= 0) break;
            std::size_t count = 0;
            ASSERT_TRUE(device->Receive(batch.data(), capacity, count)) << device->LastError().message;
            ASSERT_LE(count, capacity);
            heard.insert(heard.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
        }
        const std::uint64_t after = SystemClock().NowUs();

        // A batch's earlier characters are dated a frame apart, which a
        // pty, having no line, does not keep to: only the last stamp is
        // bound to the write.
        ASSERT_EQ(heard.size(), sent.size());
        EXPECT_GE(heard.back().atUs, before);
        for (std::size_t i = 0; i < heard.size(); ++i) {
            SCOPED_TRACE("character " + std::to_string(i));
            EXPECT_EQ(heard[i].kind, ReceivedChar::Kind::Data);
            EXPECT_EQ(heard[i].value, static_cast<std::uint8_t>(sent[i]));
            EXPECT_FALSE(heard[i].parityError);
            EXPECT_EQ(heard[i].parity, Parity::None);
            if (i > 0) {
                EXPECT_GE(heard[i].atUs, heard[i - 1].atUs) << "stamps go back in time";
            }
            EXPECT_LE(heard[i].atUs, after) << "a stamp lies in the future";
        }
        std::size_t count = 99;
        EXPECT_TRUE(device->Receive(batch.data(), capacity, count));
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(LinuxSerialTest, ReceiveFromAHungUpPtyIsAnIoError) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    close(m_master);
    m_master = -1;
    ReceivedChar batch[4];
    std::size_t count = 99;
    EXPECT_FALSE(device->Receive(batch, 4, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(device->LastError().kind, SerialErrorKind::Io) << device->LastError().message;
}

// The line is idle no earlier than a character time plus the receive
// latency after the last character sent, heard, or still waiting to be
// read. A pty counts as a UART on the board: four character times.
TEST_F(LinuxSerialTest, QueryLineDatesTheIdleLineAfterEverythingItKnowsOf) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine()));
    // n frames of 10 bits at 4800 baud, rounded down, as a lower bound.
    auto framesUs = [](std::uint64_t n) { return n * 10 * 1000000 / kSeaTalkBaud; };
    const std::uint64_t afterLastUs = framesUs(1 + 4);
    LineState line;

    const std::uint64_t beforeWrite = SystemClock().NowUs();
    const std::uint8_t datagram[] = {0x84, 0x06, 0x2D, 0x5A};
    ASSERT_TRUE(device->WriteBytes(datagram, sizeof datagram)) << device->LastError().message;
    EXPECT_EQ(DrainMaster(sizeof datagram), std::string("\x84\x06\x2D\x5A", 4));
    ASSERT_TRUE(device->QueryLine(line)) << device->LastError().message;
    EXPECT_FALSE(line.busy);
    EXPECT_GE(line.idleSinceUs, beforeWrite + framesUs(sizeof datagram + 1 + 4)) << "our own bytes were ignored";

    // Unread input ended by now at the latest.
    ASSERT_EQ(write(m_master, "\x21", 1), 1);
    pollfd ready{device->ReceiveHandle(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, kSettleMs), 1);
    const std::uint64_t readable = SystemClock().NowUs();
    ASSERT_TRUE(device->QueryLine(line));
    EXPECT_GE(line.idleSinceUs, readable + afterLastUs) << "input not yet read was ignored";

    ReceivedChar heard{};
    std::size_t count = 0;
    ASSERT_TRUE(device->Receive(&heard, 1, count));
    ASSERT_EQ(count, 1u);
    ASSERT_TRUE(device->QueryLine(line));
    EXPECT_GE(line.idleSinceUs, heard.atUs + afterLastUs);
}

// Before anything is sent or heard, the line is known idle from the open
// on, plus a character time and the latency of what the tty sits on. What
// holds characters back is made as short as the driver lets us while the
// port is ours, and put back as it was when it is closed. (As the files
// here are the test's own, every write is let through.)
TEST_F(LinuxSerialTest, TheIdleLineWaitsForTheReceiveLatencyOfTheHardware) {
    const std::uint64_t frameUs = (10 * 1000000 + kSeaTalkBaud - 1) / kSeaTalkBaud;
    const struct {
        const char* what;
        const char* subsystem;     // device/subsystem links to a folder of this name
        const char* latencyTimer;  // device/latency_timer
        const char* fifoTrigger;   // rx_trig_bytes
        std::uint64_t latencyUs;
    } cases[] = {
        {"a UART on the board: its FIFO's timeout", nullptr, nullptr, nullptr, 4 * frameUs},
        {"a 16550A's FIFO, its trigger level lowered from 8", nullptr, nullptr, "8", 4 * frameUs},
        {"a FIFO with its trigger level at 1 already", nullptr, nullptr, "1", 4 * frameUs},
        {"an FTDI adapter with its timer at 1 ms", "usb-serial", "1", nullptr, 1000 + 1000},
        {"an FTDI adapter with its timer lowered from 16 ms", "usb-serial", "16", nullptr, 1000 + 1000},
        {"a USB adapter that does not show its timer", "usb-serial", nullptr, nullptr, 16000 + 1000},
        {"a CDC ACM modem", "usb", nullptr, nullptr, 16000 + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(m_scratch / "sys" / "ttyUSB0" / "device", ec);
        fs::remove(m_scratch / "sys" / "ttyUSB0" / "rx_trig_bytes", ec);
        DressAsTtyUsb0(c.fifoTrigger != nullptr ? "rx_trig_bytes" : nullptr, c.fifoTrigger);
        if (c.subsystem != nullptr) {
            fs::create_directories(m_scratch / "sys" / "bus" / c.subsystem);
            fs::create_directories(m_scratch / "sys" / "ttyUSB0" / "device");
            fs::create_directory_symlink(fs::path("../../bus") / c.subsystem,
                                         m_scratch / "sys" / "ttyUSB0" / "device" / "subsystem");
        }
        if (c.latencyTimer != nullptr) {
            std::ofstream(m_scratch / "sys" / "ttyUSB0" / "device" / "latency_timer") << c.latencyTimer << '\n';
        }

        const std::uint64_t beforeOpen = SystemClock().NowUs();
        std::unique_ptr<SerialDevice> device = OpenSlave();
        const std::uint64_t afterOpen = SystemClock().NowUs();
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine()));
        LineState line;
        ASSERT_TRUE(device->QueryLine(line)) << device->LastError().message;
        EXPECT_GE(line.idleSinceUs, beforeOpen + frameUs + c.latencyUs);
        EXPECT_LE(line.idleSinceUs, afterOpen + frameUs + c.latencyUs);

        const struct {
            const char* file;
            const char* before;
        } attributes[] = {{"rx_trig_bytes", c.fifoTrigger}, {"device/latency_timer", c.latencyTimer}};
        auto shown = [this](const char* file) {
            std::string text;
            std::getline(std::ifstream(m_scratch / "sys" / "ttyUSB0" / file), text);
            return text;
        };
        for (const auto& attribute : attributes) {
            if (attribute.before != nullptr) {
                EXPECT_EQ(shown(attribute.file), "1") << attribute.file << " while open";
            }
        }
        device.reset();
        for (const auto& attribute : attributes) {
            if (attribute.before != nullptr) {
                EXPECT_EQ(shown(attribute.file), attribute.before) << attribute.file << " once closed";
            }
        }
    }
}

TEST_F(LinuxSerialTest, ABatchOfBytesGoesOutInOrderAndQueuedOutputCanBeDiscarded) {
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ApplySettings(SeaTalkOpenLine()));
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
    ASSERT_TRUE(device->WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << device->LastError().message;
    EXPECT_EQ(DrainMaster(bytes.size()), bytes);

    EXPECT_TRUE(device->SupportsMarkSpaceParity());
    EXPECT_TRUE(device->DiscardOutput()) << device->LastError().message;
}

class CountingSleeper final : public Sleeper {
public:
    void SleepMs(std::uint32_t ms) override { m_sleeps.push_back(ms); }
    std::vector<std::uint32_t> m_sleeps;
};

// A pty opens and takes the no-parity line like any port, so the port
// opens; the first byte needs parity, which the pty drops, so nothing may
// be written with the wrong ninth bit.
TEST_F(LinuxSerialTest, SeaTalkPortOpensAPtyButSendsNothingWithoutParity) {
    CountingSleeper sleeper;
    {
        CSeaTalkPort port(*m_pBackend, sleeper, nullptr);
        ASSERT_EQ(port.OpenPort(m_strSlave.c_str()), 1) << port.LastError().message;
        EXPECT_EQ(port.SendByte(0xA5, 1), 0);
        EXPECT_EQ(port.LastError().kind, SerialErrorKind::Unsupported);
        EXPECT_THAT(port.LastError().message, HasSubstr("parity"));
        EXPECT_FALSE(MasterHasData(200));
    }
    // Destroying the port gives the device back.
    EXPECT_TRUE(OpenSlave());
}

// What the device had before the open is what it has after the close,
// however the port ended: the terminal a user named by mistake is not left
// raw at 4800 baud with echo off.
TEST_F(LinuxSerialTest, SettingsArePutBackWhenThePortLetsGo) {
    struct Case {
        const char* what;
        void (*use)(LinuxSerialBackend&, const std::string& slave);
    } const cases[] = {
        {"the SeaTalk line, then closed",
         [](LinuxSerialBackend& backend, const std::string& slave) {
             SerialBackend::OpenResult opened = backend.Open(slave, {});
             ASSERT_TRUE(opened.device) << opened.error.message;
             ASSERT_TRUE(opened.device->ApplySettings(SeaTalkOpenLine()));
         }},
        {"a port whose first byte found no parity",
         [](LinuxSerialBackend& backend, const std::string& slave) {
             CountingSleeper sleeper;
             CSeaTalkPort port(backend, sleeper, nullptr);
             ASSERT_EQ(port.OpenPort(slave.c_str()), 1) << port.LastError().message;
             EXPECT_EQ(port.SendByte(0x86, 1), 0);
         }},
        {"a device released after a refused setting",
         [](LinuxSerialBackend& backend, const std::string& slave) {
             SerialBackend::OpenResult opened = backend.Open(slave, {});
             ASSERT_TRUE(opened.device) << opened.error.message;
             ASSERT_TRUE(opened.device->ApplySettings(SeaTalkOpenLine()));
             LineSettings parity = SeaTalkOpenLine();
             parity.parity = Parity::Even;
             EXPECT_FALSE(opened.device->ApplySettings(parity));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A terminal as a shell leaves it: cooked, echoing, at 9600 baud.
        termios before = SlaveSettings();
        cfmakeraw(&before);
        before.c_iflag |= ICRNL | IXON;
        before.c_oflag |= OPOST | ONLCR;
        before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cfsetspeed(&before, B9600);
        ASSERT_EQ(tcsetattr(m_master, TCSANOW, &before), 0);
        before = SlaveSettings();

        c.use(*m_pBackend, m_strSlave);

        const termios after = SlaveSettings();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    }
}

// Root gets past another program's TIOCEXCL; the backend must not, and
// must leave that program's claim as it was.
TEST_F(LinuxSerialTest, AnotherProgramsExclusiveClaimIsBusyAndStaysItsOwn) {
    const int holder = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    // Root gets past the claim, and only TIOCGEXCL shows it. qemu-user,
    // which runs a cross-built package's tests, does not pass it on.
    int probe = 0;
    if (ioctl(holder, TIOCGEXCL, &probe) != 0) {
        const int err = errno;
        close(holder);
        GTEST_SKIP() << "TIOCGEXCL is not available here: " << std::strerror(err);
    }

    SerialBackend::OpenResult opened = m_pBackend->Open(m_strSlave, {});
    EXPECT_FALSE(opened.device);
    EXPECT_EQ(opened.error.kind, SerialErrorKind::Busy);
    EXPECT_THAT(opened.error.message, HasSubstr("TIOCEXCL"));
    int exclusive = 0;
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the holder's claim was cleared";
    EXPECT_FALSE(fs::exists(LockFileOfSlave())) << "a refused open left its lock file";

    // Once the claim is gone the port opens, claims it for itself while
    // open, and clears only that claim.
    ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);
    std::unique_ptr<SerialDevice> device = OpenSlave();
    ASSERT_TRUE(device);
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    device.reset();
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(holder);
}

TEST_F(LinuxSerialTest, AFlockHolderIsNamed) {
    const int holder = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    SerialBackend::OpenResult opened = m_pBackend->Open(m_strSlave, {});
    close(holder);
    EXPECT_FALSE(opened.device);
    EXPECT_EQ(opened.error.kind, SerialErrorKind::Busy);
    EXPECT_THAT(opened.error.message, HasSubstr("held by process " + std::to_string(getpid()) + " ("));
}

TEST_F(LinuxSerialTest, TheLockFileIsHeldWhileOpenAndOnlyThen) {
    std::ofstream(LockFileOfSlave()) << "     99999\n";  // a process of a test long gone, or never there
    if (kill(99999, 0) == 0 || errno == EPERM) GTEST_SKIP() << "process 99999 exists here";
    {
        // Opened through a symlink, the lock is on the device behind it.
        SerialBackend::OpenResult opened = m_pBackend->Open((m_scratch / "dev" / "ttyUSB0").string(), {});
        ASSERT_TRUE(opened.device) << opened.error.message;
        EXPECT_EQ(opened.warning, "");
        std::ifstream lock(LockFileOfSlave());
        int pid = 0;
        ASSERT_TRUE(lock >> pid) << "no lock file while the port is open";
        EXPECT_EQ(pid, getpid());
    }
    EXPECT_FALSE(fs::exists(LockFileOfSlave())) << "the lock file outlived the port";
}

TEST_F(LinuxSerialTest, APortLockedByFileIsNeverOpened) {
    std::ofstream(LockFileOfSlave()) << std::string(10 - std::to_string(getppid()).size(), ' ') << getppid() << '\n';
    OpenWatch watch(m_strSlave);
    SerialBackend::OpenResult opened = m_pBackend->Open(m_strSlave, {});
    EXPECT_FALSE(opened.device);
    EXPECT_EQ(opened.error.kind, SerialErrorKind::Busy);
    EXPECT_THAT(opened.error.message, HasSubstr("held by process " + std::to_string(getppid())));
    EXPECT_FALSE(watch.Opened());
}

TEST_F(LinuxSerialTest, ALockDirectoryWeCannotWriteToStillOpensWithAWarning) {
    LinuxRoots roots = m_roots;
    roots.lockDir = "/sys";  // no new files there, not even for root
    LinuxSerialBackend backend(roots);
    {
        SerialBackend::OpenResult opened = backend.Open(m_strSlave, {});
        ASSERT_TRUE(opened.device) << opened.error.message;
        EXPECT_THAT(opened.warning, HasSubstr("cannot create the lock file /sys/LCK.."));
    }
    // The port passes the warning on to the person, after the open.
    CountingSleeper sleeper;
    std::ostringstream log;
    CSeaTalkPort port(backend, sleeper, &log);
    ASSERT_EQ(port.OpenPort(m_strSlave.c_str()), 1) << port.LastError().message;
    EXPECT_THAT(log.str(), HasSubstr(": open\n"));
    EXPECT_THAT(log.str(), HasSubstr(": warning: cannot create the lock file /sys/LCK.."));
}

// A path that is no tty gets no open() at all: a watchdog starts its
// countdown when opened, and a disk is no place for ioctls.
TEST_F(LinuxSerialTest, WhatTheKernelListsAsNoTtyIsNeverOpened) {
    const fs::path nullNode = m_scratch / "null";
    const fs::path diskNode = m_scratch / "loop";
    const fs::path consoleNode = m_scratch / "tty1";
    const fs::path controllingNode = m_scratch / "tty";
    const fs::path ptmxNode = m_scratch / "ptmx";
    if (mknod(nullNode.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
        mknod(diskNode.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0 ||
        mknod(consoleNode.c_str(), S_IFCHR | 0600, makedev(4, 1)) != 0 ||
        mknod(controllingNode.c_str(), S_IFCHR | 0600, makedev(5, 0)) != 0 ||
        mknod(ptmxNode.c_str(), S_IFCHR | 0600, makedev(5, 2)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    }
    {
        // The watch sees an open when there is one.
        OpenWatch control(nullNode.string());
        close(open(nullNode.c_str(), O_RDONLY | O_CLOEXEC));
        if (!control.Opened()) GTEST_SKIP() << "device nodes cannot be opened here (nodev?)";
    }
    // A proc tree whose tty drivers do not include the pseudo-terminals.
    fs::create_directories(m_scratch / "proc" / "tty");
    std::ofstream(m_scratch / "proc" / "tty" / "drivers")
        << "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
           "serial               /dev/ttyS       4 64-111 serial\n";
    LinuxRoots noPtys = m_roots;
    noPtys.proc = (m_scratch / "proc").string();
    LinuxSerialBackend strict(noPtys);

    const struct {
        const char* what;
        LinuxSerialBackend& backend;
        std::string path;
        const char* message;
    } cases[] = {
        {"a character device that is no tty", *m_pBackend, nullNode.string(), "the kernel lists device 1:3 as no tty"},
        {"a disk", *m_pBackend, diskNode.string(), "a block device"},
        {"a pty the kernel's lists leave out", strict, m_strSlave, "as no tty"},
        // ttys, but no serial lines: opening them would reach the screen,
        // the caller's own terminal, or make a new pseudo-terminal.
        {"a virtual console", *m_pBackend, consoleNode.string(), "a virtual console"},
        {"/dev/tty", *m_pBackend, controllingNode.string(), "the controlling terminal"},
        {"/dev/ptmx", *m_pBackend, ptmxNode.string(), "the pseudo-terminal multiplexer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWatch watch(c.path);
        SerialBackend::OpenResult opened = c.backend.Open(c.path, {});
        EXPECT_FALSE(opened.device);
        EXPECT_EQ(opened.error.kind, SerialErrorKind::NotSerial);
        EXPECT_THAT(opened.error.message, HasSubstr(c.message));
        EXPECT_FALSE(watch.Opened());
    }
}

TEST_F(LinuxSerialTest, TheKernelsConsoleOpensOnlyWhenAllowed) {
    const struct {
        const char* what;
        const char* attribute;
        const char* value;
    } cases[] = {
        {"its console attribute says Y", "console", "Y"},
        {"the active consoles name it", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DressAsTtyUsb0(c.attribute, c.value);
        std::error_code ec;
        fs::remove_all(m_scratch / "sys" / "console", ec);
        if (c.attribute == nullptr) {
            fs::create_directories(m_scratch / "sys" / "console");
            std::ofstream(m_scratch / "sys" / "console" / "active") << "tty0 ttyUSB0\n";
        }

        OpenWatch watch(m_strSlave);
        SerialBackend::OpenResult refused = m_pBackend->Open(m_strSlave, {});
        EXPECT_FALSE(refused.device);
        EXPECT_EQ(refused.error.kind, SerialErrorKind::Console);
        EXPECT_THAT(refused.error.message, HasSubstr("ttyUSB0 is the kernel's console"));
        EXPECT_FALSE(watch.Opened());
        // COM1 is no console, so it is no port at all here, and says why.
        const SerialBackend::OpenResult com1 = m_pBackend->Open("COM1", {});
        EXPECT_EQ(com1.error.kind, SerialErrorKind::NotFound);
        EXPECT_EQ(com1.error.message,
                  "this machine has no serial port COM1; ttyUSB0 is the kernel's console, which never counts");

        OpenOptions force;
        force.bAllowConsole = true;
        EXPECT_TRUE(m_pBackend->Open(m_strSlave, force).device);
        fs::remove(m_scratch / "sys" / "ttyUSB0" / "console", ec);
    }
}

}  // namespace
}  // namespace vantrell
