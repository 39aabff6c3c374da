// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog program, unmodified, driven as a person would under Xvfb with
// xdotool: Com1, Load through the real GTK file chooser, Send, then Send N
// times with 2 in the repeat box, and Esc to end; and a stop signal, or
// Ctrl-Z, in the middle of a send. The bytes are read off the virtual bus.
//
// Controls are found from the dialog's own template: the dialog's client
// area is the template's size in dialog units, so the window's size in
// pixels gives the scale. Every wait is for something the program does (a
// window appears, bytes reach the bus) and has a bound; none is a timing
// that is asserted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BusTest.h"
#include "DialogTemplate.h"
#include "Resource.h"

namespace vantrell::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// An X server of the test's own, on whatever display number is free.
class CXvfb {
public:
    CXvfb() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on fd 3
            int devNull = ::open("/dev/null", O_RDWR);
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            // -noreset: a dialog connecting as the last client leaves is
            // not turned away by the server's reset.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(pipeFds[1]);
        // Xvfb writes the display number once it accepts clients.
        pollfd ready{pipeFds[0], POLLIN, 0};
        std::string number;
        while (m_pid > 0 && ::poll(&ready, 1, 20000) > 0) {
            char c = 0;
            if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(pipeFds[0]);
        if (!number.empty()) m_strDisplay = ":" + number;
    }

    ~CXvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    // Empty when the server did not come up.
    const std::string& Display() const { return m_strDisplay; }

private:
    pid_t m_pid = -1;
    std::string m_strDisplay;
};

class DialogTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                if (std::getenv("CI") != nullptr) FAIL() << tool << " is missing (scripts/setup.sh installs it)";
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        m_pXvfb = std::make_unique<CXvfb>();
        ASSERT_FALSE(m_pXvfb->Display().empty()) << "Xvfb did not start";
    }

    // xdotool with its arguments on our display, bounded in time; its
    // stdout, or nullopt when it failed.
    std::optional<std::string> Xdo(const std::string& args, int limitS = 30) {
        const std::string command = "DISPLAY=" + m_pXvfb->Display() + " timeout " + std::to_string(limitS) +
                                    " xdotool " + args + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return std::nullopt;
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
        const int status = ::pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    // The first visible window whose name matches, waited for.
    std::string WaitWindow(const std::string& namePattern) {
        const auto out = Xdo("search --sync --onlyvisible --name '" + namePattern + "'");
        if (!out) return {};
        return out->substr(0, out->find('\n'));
    }

    // The centre of control nId in window w, in the window's pixels.
    std::pair<int, int> ControlCentre(const std::string& window, int nId) {
        const DialogTemplate* pTemplate = FindDialogTemplate(IDD_MAIN);
        const auto geometry = Xdo("getwindowgeometry --shell " + window);
        if (pTemplate == nullptr || !geometry) return {-1, -1};
        const auto field = [&](const char* name) {
            const auto at = geometry->find(name);
            return at == std::string::npos ? 0 : std::atoi(geometry->c_str() + at + std::strlen(name));
        };
        const double sx = field("WIDTH=") / static_cast<double>(pTemplate->cx);
        const double sy = field("HEIGHT=") / static_cast<double>(pTemplate->cy);
        for (const ControlTemplate& control : pTemplate->controls) {
            if (control.nId == nId) {
                return {static_cast<int>((control.x + control.cx / 2.0) * sx),
                        static_cast<int>((control.y + control.cy / 2.0) * sy)};
            }
        }
        return {-1, -1};
    }

    bool Click(const std::string& window, int nId) {
        const auto [x, y] = ControlCentre(window, nId);
        return x >= 0 && Xdo("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                             " click 1")
                             .has_value();
    }

    // With no window manager the keyboard goes to the window under the
    // pointer, so the pointer rests on the window that should get the keys.
    bool PointAt(const std::string& window) { return Xdo("mousemove --window " + window + " 20 20").has_value(); }

    // Waits, bounded, until done() holds; false when it never did.
    template <typename Done>
    static bool WaitFor(CVirtualBus& bus, Done done) {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < giveUp && bus.Running()) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    static bool WaitBytes(CVirtualBus& bus, std::size_t n) {
        return WaitFor(bus, [&] { return ReadBusLog(bus.LogSoFar()).bytes.size() >= n; });
    }

    // Load, through the chooser: the script's name typed into it.
    bool Load(CVirtualBus& bus, const std::string& dialog, const std::string& script) {
        if (!Click(dialog, IDC_LOAD)) return false;
        const std::string chooser = WaitWindow("^Open$");
        if (chooser.empty() || !PointAt(chooser) || !Xdo("key ctrl+l")) return false;
        // The chooser opens in the program's working directory, the bus's
        // scratch directory. The name is typed relative to it: GTK completes
        // what is typed as it goes, and a long absolute path through a busy
        // /tmp gives that completion time to get in between keystrokes.
        if (!Xdo("type --delay 10 '" + script.substr(script.rfind('/') + 1) + "'") || !Xdo("key Return")) return false;
        return WaitFor(bus, [&] { return !Xdo("search --onlyvisible --name '^Open$'"); });
    }

    // Starts the dialog on the bus and opens Com1; the dialog's window.
    std::string StartWithCom1(CVirtualBus& bus, const std::vector<std::string>& env = {}) {
        BusRun run = Command({VANTRELL_DIALOG}, {"DISPLAY=" + m_pXvfb->Display(), "NO_AT_BRIDGE=1",
                                                 std::string("LSAN_OPTIONS=suppressions=") + DIALOG_LEAKS});
        run.env.insert(run.env.end(), env.begin(), env.end());
        run.limit = std::chrono::seconds(150);
        bus.Start(run);
        const std::string dialog = WaitWindow("^Vantrell  ");
        if (dialog.empty() || !Click(dialog, IDC_COM1)) return {};
        if (!WaitFor(bus, [&] { return ReadBusLog(bus.LogSoFar()).Count("open") == 1; })) return {};
        return dialog;
    }

    // Clicks control nId until the click lands (a send still running drops
    // it): the bus then has nBytes. A click that lands puts its first byte
    // on the bus within a few tens of milliseconds; one that shows nothing
    // for two seconds was dropped and is made again.
    bool ClickUntilBytes(CVirtualBus& bus, const std::string& dialog, int nId, std::size_t nBytes) {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < giveUp && bus.Running()) {
            const std::size_t nBefore = ReadBusLog(bus.LogSoFar()).bytes.size();
            if (!Click(dialog, nId)) return false;
            const auto retry = Clock::now() + std::chrono::seconds(2);
            while (Clock::now() < retry && ReadBusLog(bus.LogSoFar()).bytes.size() == nBefore) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ReadBusLog(bus.LogSoFar()).bytes.size() > nBefore) return WaitBytes(bus, nBytes);
        }
        return false;
    }

    std::unique_ptr<CXvfb> m_pXvfb;
};

TEST_F(DialogTest, SendAndSendNTimesReachTheBus) {
    CVirtualBus bus;
    const std::string script = WriteScript(bus.ScratchDir(), "keystroke.ray", "86 21 01 FE\r\n");
    const std::string dialog = StartWithCom1(bus);
    ASSERT_FALSE(dialog.empty()) << "the dialog did not appear, or Com1 did not open the port";
    ASSERT_TRUE(Load(bus, dialog, script));

    ASSERT_TRUE(Click(dialog, IDC_REPEAT));
    ASSERT_TRUE(Xdo("key ctrl+a"));
    ASSERT_TRUE(Xdo("type 2"));
    ASSERT_TRUE(Click(dialog, IDC_SENDN));
    ASSERT_TRUE(WaitBytes(bus, 8)) << "Send N times put " << ReadBusLog(bus.LogSoFar()).Text() << " on the bus";

    // The window takes no input until the pause after the last pass is
    // over: a click on Send lands once it is.
    ASSERT_TRUE(ClickUntilBytes(bus, dialog, IDC_SEND, 12))
        << "Send put " << ReadBusLog(bus.LogSoFar()).Text() << " on the bus";

    ASSERT_TRUE(PointAt(dialog));
    ASSERT_TRUE(WaitFor(bus, [&] { return !Xdo("key Escape") || !bus.Running(); })) << "Esc did not end the program";
    const BusTrace trace = ExpectOnBus(bus.Wait(), "*86 21 01 FE | *86 21 01 FE | *86 21 01 FE");
    EXPECT_EQ(trace.Count("open"), 1u);
    EXPECT_EQ(trace.Count("close"), 1u);
}

// A stop signal while Send N times is in its first pass: the datagram on
// the wire ends whole, no further pass starts, the port is closed and its
// lock file removed, and the exit status is 128 + the signal. Ctrl-Z
// meanwhile stops the program only once the datagram is whole; after
// SIGCONT it goes on until the stop.
TEST_F(DialogTest, StopSignalEndsTheDatagramAndClosesThePort) {
    const std::string kStatus = "*84 06 2D 5A 02 00 FE 00 08";
    struct Case {
        const char* what;
        std::vector<int> signals;  // sent in turn; the last one stops the program
        int exitCode;
    } const cases[] = {
        {"SIGTERM", {SIGTERM}, 143},
        {"SIGQUIT (Ctrl-\\)", {SIGQUIT}, 131},
        {"Ctrl-Z, SIGCONT, then SIGTERM", {SIGTSTP, SIGCONT, SIGTERM}, 143},
    };
    // Normally the first pass alone; one more should a signal have been
    // slow to come on a loaded machine, but never all five.
    const auto expectWholeDatagrams = [&](const BusTrace& trace) {
        EXPECT_TRUE(trace.problems.empty()) << Problems(trace);
        const auto datagrams = trace.Datagrams();
        EXPECT_GE(datagrams.size(), 1u);
        EXPECT_LT(datagrams.size(), 5u) << trace.Text();
        for (const auto& datagram : datagrams) EXPECT_EQ(FormatChars(datagram), kStatus);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVirtualBus bus;
        const std::string script = WriteScript(bus.ScratchDir(), "autopilot.ray", "84 06 2D 5A 02 00 FE 00 08\r\n");
        const std::string dialog = StartWithCom1(bus);
        ASSERT_FALSE(dialog.empty()) << "the dialog did not appear, or Com1 did not open the port";
        ASSERT_TRUE(Load(bus, dialog, script));
        ASSERT_TRUE(Click(dialog, IDC_SENDN));  // 5 passes, the count at start
        ASSERT_TRUE(WaitBytes(bus, 2)) << "Send N times put " << ReadBusLog(bus.LogSoFar()).Text() << " on the bus";
        for (const int sig : c.signals) {
            bus.Signal(sig);
            if (sig != SIGTSTP) continue;
            EXPECT_TRUE(WaitFor(bus, [&] { return StandsStopped(bus.Pid()); })) << "Ctrl-Z did not stop it";
            expectWholeDatagrams(ReadBusLog(bus.LogSoFar()));
        }
        const BusResult result = bus.Wait();

        EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
        const BusTrace trace = Trace(result);
        expectWholeDatagrams(trace);
        EXPECT_EQ(trace.Count("close"), 1u);
        EXPECT_TRUE(std::filesystem::is_empty(bus.LockDir())) << "a lock file was left behind";
    }
}

// The adapter pulled out in the middle of Send N times: that pass ends
// there, no further pass starts, and the dialog goes on answering, with
// the reason in its status tooltip and on standard error.
TEST_F(DialogTest, AnAdapterPulledMidPassEndsThePassAndTheDialogGoesOn) {
    CVirtualBus bus;
    const std::string script = WriteScript(bus.ScratchDir(), "autopilot.ray", "84 06 2D 5A 02 00 FE 00 08\r\n");
    const std::string dialog = StartWithCom1(bus, {"VBUS_FAIL_AFTER=2"});
    ASSERT_FALSE(dialog.empty()) << "the dialog did not appear, or Com1 did not open the port";
    ASSERT_TRUE(Load(bus, dialog, script));
    ASSERT_TRUE(Click(dialog, IDC_SENDN));  // 5 passes, the count at start
    ASSERT_TRUE(WaitFor(bus, [&] { return ReadBusLog(bus.LogSoFar()).Count("fault") > 0; }))
        << "the pass did not reach the pulled adapter: " << ReadBusLog(bus.LogSoFar()).Text();
    // Answering again: Esc, taken once the pass has ended, ends it.
    ASSERT_TRUE(PointAt(dialog));
    ASSERT_TRUE(WaitFor(bus, [&] { return !Xdo("key Escape") || !bus.Running(); })) << "Esc did not end the program";
    const BusResult result = bus.Wait();
    ExpectOnBus(result, "*84 06", 0);
    EXPECT_THAT(result.err, ::testing::HasSubstr("Input/output error"));
}

}  // namespace
}  // namespace vantrell::e2e
