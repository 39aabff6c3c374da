// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>

#include "ExitCodes.h"
#include "FdStream.h"
#include "Pipe.h"
#include "RecordingJobStops.h"
#include "ScriptFiles.h"
#include "SimulatedSerial.h"

namespace vantrell {
namespace {

// Stands between the run and the simulated ports to set the stop flag
// after a given number of bytes, as a Ctrl-C while that byte is on the
// wire would.
class StoppingBackend final : public SerialBackend {
public:
    StoppingBackend(SimulatedSerial& sim, StopRequest& stop) : m_sim(sim), m_stop(stop) {}

    int nStopAfterWrites = -1;  // never
    int nStopSignal = SIGINT;
    int nStopCount = 1;  // a second Ctrl-C: 2

    OpenResult Open(const std::string& name, const OpenOptions& options) override {
        OpenResult result = m_sim.Open(name, options);
        if (result.device) result.device = std::make_unique<Device>(std::move(result.device), *this);
        return result;
    }

private:
    class Device final : public SerialDevice {
    public:
        Device(std::unique_ptr<SerialDevice> inner, StoppingBackend& owner)
            : m_inner(std::move(inner)), m_owner(owner) {}
        bool ReadSettings(LineSettings& settings) override { return m_inner->ReadSettings(settings); }
        bool ApplySettings(const LineSettings& settings) override { return m_inner->ApplySettings(settings); }
        bool ReadTimeouts(Timeouts& timeouts) override { return m_inner->ReadTimeouts(timeouts); }
        bool ApplyTimeouts(const Timeouts& timeouts) override { return m_inner->ApplyTimeouts(timeouts); }
        bool SelectEvents(std::uint32_t mask) override { return m_inner->SelectEvents(mask); }
        bool WriteByte(std::uint8_t byte) override {
            const bool ok = m_inner->WriteByte(byte);
            if (++m_nWrites == m_owner.nStopAfterWrites) {
                m_owner.m_stop.nSignal = m_owner.nStopSignal;
                m_owner.m_stop.nCount = m_owner.nStopCount;
            }
            return ok;
        }
        bool WaitEvent(std::uint32_t& events, std::uint32_t limitMs) override {
            return m_inner->WaitEvent(events, limitMs);
        }
        const std::string& Path() const override { return m_inner->Path(); }
        const SerialError& LastError() const override { return m_inner->LastError(); }

    private:
        std::unique_ptr<SerialDevice> m_inner;
        StoppingBackend& m_owner;
        int m_nWrites = 0;
    };

    SimulatedSerial& m_sim;
    StopRequest& m_stop;
};

// The pause between passes on the simulated clock, with a hook that runs
// at the start of every pause.
class PauseHook final : public Sleeper {
public:
    explicit PauseHook(Sleeper& clock) : m_clock(clock) {}
    std::function<void()> onPause;
    int nSlept = 0;
    void SleepMs(std::uint32_t ms) override {
        ++nSlept;
        if (onPause) onPause();
        m_clock.SleepMs(ms);
    }

private:
    Sleeper& m_clock;
};

// One run's world: a simulated COM1, its clock, the streams, the stop flag.
struct Rig {
    Rig() { sim.AddPort("COM1"); }

    int Run(std::vector<std::string> args) {
        SendEnvironment env{backend,
                            sim.Clock(),
                            pauses,
                            [this] { return sim.NowUs() / 1000; },
                            [](std::ostream& o) {
                                o << "the port list\n";
                                return kExitOk;
                            },
                            *pOut,
                            *pErr,
                            stop,
                            bTerminal,
                            bOutTerminal,
                            true,
                            nStdinFd,
                            &jobStops};
        return RunSendProgram(args, env);
    }

    // The bytes written and the pauses between passes, in order; the
    // port's own 10 ms pauses are left out.
    std::string WritesAndPauses() const {
        std::string trace;
        for (const std::string& op : sim.Trace()) {
            if (op.rfind("WriteByte ", 0) == 0 || (op.rfind("Sleep ", 0) == 0 && op != "Sleep 10"))
                trace += (trace.empty() ? "" : ", ") + op;
        }
        return trace;
    }
    std::string Wire() const { return FormatChars(sim.Chars()); }

    SimulatedSerial sim;
    StopRequest stop;
    StoppingBackend backend{sim, stop};
    PauseHook pauses{sim.Clock()};
    RecordingJobStops jobStops{[this] { return sim.Chars().size(); }};
    bool bTerminal = false;
    bool bOutTerminal = false;
    int nStdinFd = -1;
    std::ostringstream out;
    std::ostream* pOut = &out;
    std::ostringstream err;
    std::ostream* pErr = &err;
};

class SendRunTest : public testing::Test {
protected:
    ScriptFiles files;
};

const std::string kKeystroke = "86 21 01 FE";
const std::string kKeystrokeWrites = "WriteByte 86, WriteByte 21, WriteByte 01, WriteByte FE";

// n bytes of 01, and what they look like on the wire and in the echo.
std::string Ones(int n, const char* separator) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(i == 0 ? "" : separator) + "01";
    return text;
}

void ExpectMessages(const std::string& err, const std::vector<std::string>& messages) {
    for (const std::string& message : messages)
        EXPECT_NE(err.find(message), std::string::npos) << "wanted: " << message << "\ngot: " << err;
}

TEST_F(SendRunTest, PassesGoOutOnePerDatagramWithThePauseAfterEach) {
    const std::string w = kKeystrokeWrites;
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        std::string wire;
        std::string echo;
        std::string trace;
    } const cases[] = {
        {"once, no pause", kKeystroke, {}, "*86 21 01 FE", "862101FE\n", w},
        {"three times, a second after each", kKeystroke, {"--repeat", "3"}, "*86 21 01 FE *86 21 01 FE *86 21 01 FE",
         "862101FE\n862101FE\n862101FE\n", w + ", Sleep 1000, " + w + ", Sleep 1000, " + w + ", Sleep 1000"},
        {"a quarter second", kKeystroke, {"--repeat", "3", "--interval", "0.25"},
         "*86 21 01 FE *86 21 01 FE *86 21 01 FE", "862101FE\n862101FE\n862101FE\n",
         w + ", Sleep 250, " + w + ", Sleep 250, " + w + ", Sleep 250"},
        {"once with --repeat still pauses", kKeystroke, {"--repeat", "1"}, "*86 21 01 FE", "862101FE\n",
         w + ", Sleep 1000"},
        {"no pause at all", kKeystroke, {"--repeat", "2", "--interval", "0"}, "*86 21 01 FE *86 21 01 FE",
         "862101FE\n862101FE\n", w + ", " + w},
        {"zero times sends nothing", kKeystroke, {"--repeat", "0"}, "", "", ""},
        {"an empty script echoes an empty line per pass", "", {"--no-check", "--repeat", "2", "--interval", "0"}, "",
         "\n\n", ""},
        {"line ends inside the script", "86 21\r\n0x01 FE\n", {}, "*86 21 01 FE", "86210x01FE\n", w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::vector<std::string> args = c.options;
        args.push_back(files.Write("script.ray", c.script));

        EXPECT_EQ(rig.Run(args), kExitOk) << rig.err.str();
        EXPECT_EQ(rig.Wire(), c.wire);
        EXPECT_EQ(rig.out.str(), c.echo);
        EXPECT_EQ(rig.WritesAndPauses(), c.trace);
        // The port names the device it opened, also when nothing is sent.
        EXPECT_NE(rig.err.str().find("COM1: open"), std::string::npos) << rig.err.str();
        EXPECT_EQ(rig.sim.UndecodedFrames(), 0u);
    }
}

TEST_F(SendRunTest, FailuresExitWithTheirCodeAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(SimulatedSerial&)> setUp;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> messages;
        std::string wire;
        std::string echo;
    } const cases[] = {
        {"bad usage opens nothing", nullptr, {"--repeat", "x"}, kExitUsage, {"--repeat: 'x'"}, "", ""},
        {"no such COM port", nullptr, {"--port", "COM2"}, kExitPort,
         {"vantrell-send: no serial port COM2 on this machine (see --list-ports)"}, "", ""},
        {"no such device", nullptr, {"--port", "/dev/ttyUSB7"}, kExitPort,
         {"no serial device /dev/ttyUSB7: No such file or directory (see --list-ports)"}, "", ""},
        {"busy", [](SimulatedSerial& s) { s.Config("COM1").openError = SerialErrorKind::Busy; }, {}, kExitPort,
         {"COM1 is busy: Device or resource busy"}, "", ""},
        {"the kernel's console", [](SimulatedSerial& s) { s.Config("COM1").console = true; }, {}, kExitPort,
         {"will not send on COM1: the port is the kernel's console, whose messages and logins share that line "
          "(--force sends there all the same)\n"},
         "", ""},
        {"no permission", [](SimulatedSerial& s) { s.Config("COM1").openError = SerialErrorKind::AccessDenied; }, {},
         kExitPort, {"no permission to open COM1 (Permission denied)", "'dialout' group"}, "", ""},
        {"not a serial device", [](SimulatedSerial& s) { s.Config("COM1").openError = SerialErrorKind::NotSerial; },
         {}, kExitPort, {"COM1 is not a serial device"}, "", ""},
        {"a UART without parity", [](SimulatedSerial& s) { s.Config("COM1").dropsParity = true; }, {"--repeat", "2"},
         kExitPort,
         {"COM1 cannot send parity, which carries the SeaTalk command bit",
          "vantrell-send: use a UART that can send parity, or a USB serial adapter"},
         "", ""},
        {"line settings refused", [](SimulatedSerial& s) { s.Config("COM1").refusesSettings = true; }, {},
         kExitPort, {"COM1 refused the SeaTalk line settings", "settings refused"}, "", ""},
        {"a write fails in the second pass",
         [](SimulatedSerial& s) { s.Config("COM1").failWriteAt = 5; },
         {"--repeat", "3", "--interval", "0"},
         kExitSend,
         {"byte 2 could not be sent on COM1: Input/output error",
          "stopped at pass 2 of 3: 1 byte of it sent, 5 bytes in all"},
         "*86 21 01 FE *86",
         "862101FE\n86\n"},
        {"the transmitter never empties", [](SimulatedSerial& s) { s.Config("COM1").neverEmpties = true; }, {},
         kExitSend, {"byte 1 could not be sent on COM1: the byte did not leave the transmitter in time",
                     "stopped at pass 1 of 1: 0 bytes sent"},
         "*86", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.setUp) c.setUp(rig.sim);
        std::vector<std::string> args = c.options;
        args.push_back(files.Write("script.ray", kKeystroke));

        EXPECT_EQ(rig.Run(args), c.exitCode) << rig.err.str();
        ExpectMessages(rig.err.str(), c.messages);
        EXPECT_EQ(rig.Wire(), c.wire);
        EXPECT_EQ(rig.out.str(), c.echo);
        if (c.exitCode == kExitUsage) {
            EXPECT_TRUE(rig.sim.Ops().empty());
        }
        // A port that failed must not leave its line half-written in front of the reason.
        if (c.exitCode == kExitPort && c.wire.empty()) {
            EXPECT_EQ(rig.err.str().find("cannot open"), std::string::npos) << rig.err.str();
        }
    }
}

// --force lets the console through and nothing else: another program's
// hold on a port is never overridden.
TEST_F(SendRunTest, ForceOpensTheConsoleButNotABusyPort) {
    Rig console;
    console.sim.Config("COM1").console = true;
    EXPECT_EQ(console.Run({"--force", files.Write("script.ray", kKeystroke)}), kExitOk) << console.err.str();
    EXPECT_EQ(console.Wire(), "*86 21 01 FE");

    Rig busy;
    busy.sim.Config("COM1").openError = SerialErrorKind::Busy;
    EXPECT_EQ(busy.Run({"--force", files.Write("script.ray", kKeystroke)}), kExitPort);
    EXPECT_EQ(busy.Wire(), "");
}

// What is wrong with the script is said before any port is touched, so a
// typo in its name is not hidden behind a port that is missing or busy.
TEST_F(SendRunTest, TheScriptIsReadAndCheckedBeforeThePortOpens) {
    struct Case {
        const char* what;
        std::optional<std::string> script;  // none: a script that does not exist
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> messages;
        std::string wire;
        std::string echo;
    } const cases[] = {
        {"a missing script, with a missing port", std::nullopt, {"--port", "COM2"}, kExitScript,
         {"vantrell-send: " + files.Path("missing.ray") + " was not found.\n"}, "", ""},
        {"a typo", "86 2l 01 FE", {}, kExitScript,
         {"script.ray: token 2 '2l' (line 1, column 4) is not a byte written as 86, 0x86 or 86h",
          "vantrell-send: nothing sent (--no-check sends a script as it reads)\n"},
         "", ""},
        {"a byte too few", "86 21 01", {"--repeat", "3"}, kExitScript,
         {"the script holds 3 bytes, but its attribute byte 21 makes a datagram of 4 (3 + 1)"}, "", ""},
        {"--no-check sends a typo as it reads", "86 2l 01 FE", {"--no-check"}, kExitOk, {}, "*86 02 01 FE",
         "862l01FE\n"},
        {"--no-check sends a wrong length", "86 21 01", {"--no-check"}, kExitOk, {}, "*86 21 01", "862101\n"},
        {"a byte order mark is no part of the first byte", "\xEF\xBB\xBF" "86 21 01 FE", {}, kExitOk, {},
         "*86 21 01 FE", "862101FE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::vector<std::string> args = c.options;
        args.push_back(c.script ? files.Write("script.ray", *c.script) : files.Path("missing.ray"));

        EXPECT_EQ(rig.Run(args), c.exitCode) << rig.err.str();
        ExpectMessages(rig.err.str(), c.messages);
        EXPECT_EQ(rig.Wire(), c.wire);
        EXPECT_EQ(rig.out.str(), c.echo);
        if (c.exitCode == kExitScript) {
            EXPECT_TRUE(rig.sim.Ops().empty()) << "the port was touched";
        }
    }
}

TEST_F(SendRunTest, LaterPassesAreReadAndCheckedAfresh) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> inThePause;
        std::string message;
    } const cases[] = {
        {"the script goes missing", [](const std::string& path) { std::remove(path.c_str()); },
         " was not found.\nvantrell-send: stopped before pass 2 of 3: 4 bytes sent in all\n"},
        {"the script gets a typo", [this](const std::string&) { files.Write("script.ray", "86 2l 01 FE"); },
         "token 2 '2l'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::string path = files.Write("script.ray", kKeystroke);
        rig.pauses.onPause = [&] { c.inThePause(path); };

        EXPECT_EQ(rig.Run({"--repeat", "3", path}), kExitScript);
        EXPECT_EQ(rig.Wire(), "*86 21 01 FE");
        EXPECT_EQ(rig.out.str(), "862101FE\n");
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << rig.err.str();
        EXPECT_NE(rig.err.str().find("stopped before pass 2 of 3: 4 bytes sent in all"), std::string::npos)
            << rig.err.str();
    }
}

TEST_F(SendRunTest, StandardInputIsReadOnceForEveryPass) {
    Rig rig;
    Pipe input;
    input.Write(kKeystroke);
    input.CloseWriter();
    rig.nStdinFd = input.Reader();

    EXPECT_EQ(rig.Run({"--repeat", "3", "--interval", "0", "-"}), kExitOk) << rig.err.str();
    EXPECT_EQ(rig.Wire(), "*86 21 01 FE *86 21 01 FE *86 21 01 FE");
}

TEST_F(SendRunTest, AStopLetsTheDatagramOnTheWireFinishAndSaysHowFar) {
    enum class When { BeforeTheFirstPass, AfterAWrite, InThePause, ReadingStandardInput };
    const std::string w = kKeystrokeWrites;
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        When when;
        int nWrites;
        int nSignal;
        int nCount;
        int exitCode;
        std::string message;
        std::string wire;
        std::string echo;
    } const cases[] = {
        {"the first stop finishes the datagram", kKeystroke, {"--repeat", "3"}, When::AfterAWrite, 1, SIGINT, 1, 130,
         "interrupted in pass 1 of 3, which was finished first so as not to cut its datagram: 4 bytes sent in all",
         "*86 21 01 FE", "862101FE\n"},
        {"a second stop ends after the byte on the wire", kKeystroke, {"--repeat", "3"}, When::AfterAWrite, 1, SIGINT,
         2, 130, "interrupted at pass 1 of 3: 1 byte sent", "*86", "86\n"},
        {"in the second pass, by SIGHUP", kKeystroke, {"--repeat", "3"}, When::AfterAWrite, 6, SIGHUP, 1, 129,
         "interrupted in pass 2 of 3, which was finished first so as not to cut its datagram: 8 bytes sent in all",
         "*86 21 01 FE *86 21 01 FE", "862101FE\n862101FE\n"},
        {"in the pause, by SIGTERM", kKeystroke, {"--repeat", "3"}, When::InThePause, 0, SIGTERM, 1, 143,
         "interrupted in the pause after pass 1 of 3: 4 bytes sent in all", "*86 21 01 FE", "862101FE\n"},
        {"before anything went out", kKeystroke, {"--repeat", "3"}, When::BeforeTheFirstPass, 0, SIGINT, 1, 130,
         "interrupted before the port was opened: nothing sent", "", ""},
        {"reading standard input", "", {}, When::ReadingStandardInput, 0, SIGINT, 1, 130,
         "interrupted while reading standard input: nothing sent", "", ""},
        // A byte costs 32.3 ms: 30 more take just under a second, 31 just over.
        {"a rest of 30 bytes is finished", Ones(31, " "), {"--no-check"}, When::AfterAWrite, 1, SIGINT, 1, 130,
         "interrupted in pass 1 of 1, which was finished first so as not to cut its datagram: 31 bytes sent in all",
         "*" + Ones(31, " "), Ones(31, "") + "\n"},
        {"a rest of 31 bytes is not waited for", Ones(32, " "), {"--no-check"}, When::AfterAWrite, 1, SIGINT, 1,
         130, "interrupted at pass 1 of 1: 1 byte sent", "*01", "01\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        Pipe input;  // a writer that never writes
        if (c.when == When::BeforeTheFirstPass || c.when == When::ReadingStandardInput) {
            rig.stop.nSignal = c.nSignal;
            rig.stop.nCount = c.nCount;
        }
        rig.backend.nStopAfterWrites = c.when == When::AfterAWrite ? c.nWrites : -1;
        rig.backend.nStopSignal = c.nSignal;
        rig.backend.nStopCount = c.nCount;
        if (c.when == When::InThePause) rig.pauses.onPause = [&] { rig.stop.nSignal = c.nSignal; };
        std::vector<std::string> args = c.options;
        if (c.when == When::ReadingStandardInput) {
            rig.nStdinFd = input.Reader();
            args.push_back("-");
        } else {
            args.push_back(files.Write("script.ray", c.script));
        }

        EXPECT_EQ(rig.Run(args), c.exitCode);
        EXPECT_NE(rig.err.str().find("vantrell-send: " + c.message + "\n"), std::string::npos) << rig.err.str();
        EXPECT_EQ(rig.Wire(), c.wire);
        EXPECT_EQ(rig.out.str(), c.echo);
        if (c.wire.empty()) {
            EXPECT_TRUE(rig.sim.Ops().empty()) << "the port was touched";
        }
    }
}

// A pass is one datagram: Ctrl-Z is held from before its first byte to
// after its last, also when a stop ends it early, and never in the pause
// between passes or before a pass that is not sent.
TEST_F(SendRunTest, JobControlStopsAreHeldForEachPassWhole) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        int nStopAfterWrites;
        int nStopCount;
        std::string holds;
    } const cases[] = {
        {"two passes and their pauses", kKeystroke, {"--repeat", "2"}, -1, 0,
         "hold 0, release 4, pause 4, hold 4, release 8, pause 8"},
        {"a second stop ends the pass after its first byte", kKeystroke, {}, 1, 2, "hold 0, release 1"},
        {"a pass that fails the check", "86 21 01", {}, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.backend.nStopAfterWrites = c.nStopAfterWrites;
        rig.backend.nStopCount = c.nStopCount;
        rig.pauses.onPause = [&] { rig.jobStops.Note("pause"); };
        std::vector<std::string> args = c.options;
        args.push_back(files.Write("script.ray", c.script));

        rig.Run(args);
        EXPECT_EQ(rig.jobStops.trace, c.holds) << rig.err.str();
    }
}

TEST_F(SendRunTest, AProgressLineOnlyOnATerminalAndOnlyAfterASecond) {
    // Forty bytes take well over a second at 30 ms of pauses each.
    const std::string longScript = Ones(40, " ");
    struct Case {
        const char* what;
        bool bTerminal;
        std::string script;
        bool bProgress;
    } const cases[] = {
        {"a long send on a terminal", true, longScript, true},
        {"a short send on a terminal", true, kKeystroke, false},
        {"a long send into a file", false, longScript, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.bTerminal = c.bTerminal;

        EXPECT_EQ(rig.Run({"--no-check", "--repeat", "2", "--interval", "0", files.Write("script.ray", c.script)}),
                  kExitOk);
        const std::string text = rig.err.str();
        EXPECT_EQ(text.find('\r') != std::string::npos, c.bProgress) << text;
        if (!c.bProgress) continue;
        // Quiet for the first second, then redrawn byte by byte, into the
        // second pass, and wiped at the end.
        EXPECT_EQ(text.find("pass 1 of 2: 1 byte sent"), std::string::npos);
        EXPECT_NE(text.find("\rpass 1 of 2: 40 bytes sent"), std::string::npos) << text;
        EXPECT_NE(text.find("\rpass 2 of 2: 40 bytes of it sent, 80 bytes in all"), std::string::npos) << text;
        const std::size_t lastDraw = text.rfind('\r', text.size() - 2);
        EXPECT_EQ(text.back(), '\r');
        EXPECT_EQ(text.substr(lastDraw + 1, text.size() - lastDraw - 2).find_first_not_of(' '), std::string::npos)
            << "the last line is not wiped";
        EXPECT_EQ(rig.out.str().size(), 2 * (2 * 40 + 1));
    }
}

TEST_F(SendRunTest, ADryRunShowsTheWireTheCheckAndTheTimeAndOpensNothing) {
    const std::string keystrokePass =
        "pass 1 of 1: *86 21 01 FE\n"
        "  check: passed, one datagram of 4 bytes (attribute byte 21: 3 + 1)\n"
        "  meaning: keystroke from an ST4000+ or ST600R autopilot: auto\n"
        "  on the line: 129.2 ms for 4 bytes\n";
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> out;  // exactly, when one; else parts of it
        std::string err;
    } const cases[] = {
        {"a keystroke", kKeystroke, {"--dry-run"}, kExitOk, {keystrokePass},
         "vantrell-send: dry run: no port was opened and nothing was sent\n"},
        {"a typo", "86 2l 01 FE", {"-n"}, kExitScript,
         {"pass 1 of 1: *86 02 01 FE\n", "  check: failed: token 2 '2l' (line 1, column 4) is not a byte"},
         "vantrell-send: dry run: pass 1 of 1 would not be sent; no port was opened\n"},
        {"a typo with --no-check", "86 2l 01 FE", {"-n", "--no-check"}, kExitOk,
         {"*86 02 01 FE\n", "  check: not applied (--no-check), would fail: token 2 '2l'"},
         "vantrell-send: dry run: no port was opened and nothing was sent\n"},
        {"no bytes", "x", {"-n", "--no-check"}, kExitOk,
         {"pass 1 of 1: (no bytes)\n", "would fail: token 1 'x'", "  on the line: 0.0 ms for 0 bytes\n"},
         "vantrell-send: dry run: no port was opened and nothing was sent\n"},
        {"repeated", kKeystroke, {"-n", "-r", "2", "-i", "0.5"}, kExitOk,
         {"pass 2 of 2: *86 21 01 FE\n",
          "in all: 8 bytes in 2 passes, 258.3 ms on the line and 1.000 s of pauses\n"},
         "vantrell-send: dry run: no port was opened and nothing was sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::vector<std::string> args = c.options;
        args.push_back(files.Write("script.ray", c.script));

        EXPECT_EQ(rig.Run(args), c.exitCode);
        if (c.out.size() == 1) {
            EXPECT_EQ(rig.out.str(), c.out.front());
        }
        for (const std::string& part : c.out) EXPECT_NE(rig.out.str().find(part), std::string::npos) << rig.out.str();
        EXPECT_EQ(rig.err.str(), c.err);
        EXPECT_TRUE(rig.sim.Ops().empty()) << "a port was touched";
        EXPECT_EQ(rig.pauses.nSlept, 0) << "a dry run does not wait";
    }
}

// Standard output and standard error as the program has them, over a
// descriptor that refuses the writes.
struct FailingStream {
    explicit FailingStream(int descriptor) : fd(descriptor), buffer(fd, nullptr), stream(&buffer) {}
    ~FailingStream() { ::close(fd); }
    int fd;
    FdStreamBuf buffer;
    std::ostream stream;
};

TEST_F(SendRunTest, OutputThatCannotBeWrittenEndsTheRunWithItsOwnCode) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program has it
    struct Case {
        const char* what;
        std::function<int()> openStream;
        bool bStderr;  // else stdout
        std::vector<std::string> args;
        std::string message;
        std::string wire;
    } const cases[] = {
        {"a full disk on stdout", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, false,
         {"--repeat", "3", "--interval", "0"},
         "vantrell-send: cannot write to standard output: No space left on device\n"
         "vantrell-send: stopped after pass 1 of 3: 4 bytes sent in all\n",
         "*86 21 01 FE"},
        {"a closed pipe on stdout",
         [] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
             ::close(fds[0]);
             return fds[1];
         },
         false, {}, "vantrell-send: cannot write to standard output: Broken pipe\n", "*86 21 01 FE"},
        {"the help on a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, false, {"--help"},
         "vantrell-send: cannot write to standard output: No space left on device\n", ""},
        // Nothing goes onto the bus while nothing could be said about it.
        {"a full disk on stderr", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, true, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        FailingStream failing(c.openStream());
        ASSERT_GE(failing.fd, 0);
        if (c.bStderr)
            rig.pErr = &failing.stream;
        else
            rig.pOut = &failing.stream;
        std::vector<std::string> args = c.args;
        if (c.args.empty() || c.args.front() != "--help") args.push_back(files.Write("script.ray", kKeystroke));

        EXPECT_EQ(rig.Run(args), kExitOutput);
        if (!c.bStderr) {
            EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << rig.err.str();
        }
        EXPECT_EQ(rig.Wire(), c.wire);
    }
}

TEST_F(SendRunTest, BytesFromOutsideAreShownEscaped) {
    struct Case {
        const char* what;
        std::string name;
        std::string script;
        std::vector<std::string> options;
        bool bOutTerminal;
        std::string err;   // in the messages
        std::string echo;  // exactly
    } const cases[] = {
        {"a path that would forge a line", "a\x1b[31m\nforged.ray", "", {}, false,
         "a\\x1b[31m\\x0aforged.ray was not found.\n", ""},
        {"a token in the check's message", "s.ray", "86 \x1b[2J 01 FE", {}, false, "token 2 '\\x1b[2J'", ""},
        {"a device path", "s.ray", kKeystroke, {"--port", "/dev/tty\x1b[2J\nUSB0"}, false,
         "no serial device /dev/tty\\x1b[2J\\x0aUSB0", ""},
        {"the echo on a terminal", "s.ray", "86 21 01 FE \x1b[2J", {"--no-check"}, true, "",
         "862101FE\\x1b[2J\n"},
        {"the echo into a pipe keeps its bytes", "s.ray", "86 21 01 FE \x1b[2J", {"--no-check"}, false, "",
         "862101FE\x1b[2J\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.bOutTerminal = c.bOutTerminal;
        std::vector<std::string> args = c.options;
        args.push_back(c.script.empty() ? files.Path(c.name) : files.Write(c.name, c.script));

        rig.Run(args);
        EXPECT_NE(rig.err.str().find(c.err), std::string::npos) << rig.err.str();
        EXPECT_EQ(rig.err.str().find('\x1b'), std::string::npos) << "a raw ESC in a message";
        EXPECT_EQ(rig.out.str(), c.echo);
    }
}

TEST_F(SendRunTest, HelpVersionAndThePortListGoToStandardOutput) {
    Rig rig;
    EXPECT_EQ(rig.Run({"--version"}), kExitOk);
    EXPECT_EQ(rig.out.str(),
              "vantrell-send (Vantrell) 1.0.0.1\n"
              "Copyright (C) 2026 The Vantrell Project\n"
              "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");

    rig.out.str("");
    EXPECT_EQ(rig.Run({"--help"}), kExitOk);
    for (const char* wanted :
         {"Usage: vantrell-send [-p COM1|COM2|DEVICE] [--force] [-r N] [-i SECONDS] [-n] [--no-check]\n", "--force",
          "86 21 01 FE", "dialout", "--dry-run", "--no-check", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  6 ",
          "\n  130 "})
        EXPECT_NE(rig.out.str().find(wanted), std::string::npos) << wanted;

    rig.out.str("");
    EXPECT_EQ(rig.Run({"--list-ports"}), kExitOk);
    EXPECT_EQ(rig.out.str(), "the port list\n");
    EXPECT_EQ(rig.err.str(), "");
    EXPECT_TRUE(rig.sim.Ops().empty());
}

}  // namespace
}  // namespace vantrell
