// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendRun.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>

#include "Datagram.h"
#include "DatagramCatalogue.h"
#include "DatagramCheck.h"
#include "DryRun.h"
#include "ExitCodes.h"
#include "FdStream.h"
#include "PortReport.h"
#include "ProgramSignals.h"
#include "ScriptFile.h"
#include "ScriptPass.h"
#include "SeaTalkPort.h"
#include "Sleeper.h"
#include "TerminalText.h"

namespace vantrell {

namespace {

// A send runs quietly for its first second; only a longer one is worth a
// progress line.
constexpr std::uint64_t kProgressAfterMs = 1000;

std::string CountOf(std::uint64_t n, const char* unit) {
    return std::to_string(n) + ' ' + unit + (n == 1 ? "" : "s");
}

// How far a send has got. Every message that ends a send early says this,
// so the user knows what reached the bus.
struct Tally {
    std::uint64_t nPass = 0;          // the pass under way, from 1
    std::uint64_t nPasses = 0;
    std::uint64_t nPassBytes = 0;     // sent in the pass under way
    std::uint64_t nEarlierBytes = 0;  // sent in the passes before it

    std::uint64_t Total() const { return nEarlierBytes + nPassBytes; }

    // "pass 2 of 5: 3 bytes of it sent, 17 bytes in all"
    std::string Where() const {
        std::string text = "pass " + std::to_string(nPass) + " of " + std::to_string(nPasses) + ": ";
        if (nEarlierBytes == 0) return text + CountOf(nPassBytes, "byte") + " sent";
        return text + CountOf(nPassBytes, "byte") + " of it sent, " + CountOf(Total(), "byte") + " in all";
    }

    // "nothing sent", "17 bytes sent in all"
    std::string SoFar() const { return Total() == 0 ? "nothing sent" : CountOf(Total(), "byte") + " sent in all"; }
};

// The progress line on a terminal, redrawn in place with '\r' and wiped
// before anything else is written, so it never mixes with the echo or a
// message.
class ProgressLine {
public:
    explicit ProgressLine(SendEnvironment& env)
        : m_env(env), m_bEnabled(env.bProgress && env.nowMs), m_nStartMs(m_bEnabled ? env.nowMs() : 0) {}

    void Show(const std::string& strText) {
        if (!m_bEnabled) return;
        if (!m_bShown && m_env.nowMs() - m_nStartMs < kProgressAfterMs) return;
        m_env.err << '\r' << strText;
        if (strText.size() < m_nWidth) m_env.err << std::string(m_nWidth - strText.size(), ' ');
        m_env.err << std::flush;
        m_bShown = true;
        m_nWidth = strText.size();
    }

    void Clear() {
        if (!m_bShown) return;
        m_env.err << '\r' << std::string(m_nWidth, ' ') << '\r' << std::flush;
        m_bShown = false;
        m_nWidth = 0;
    }

private:
    SendEnvironment& m_env;
    bool m_bEnabled;
    std::uint64_t m_nStartMs;
    bool m_bShown = false;
    std::size_t m_nWidth = 0;
};

// The pass's view of the run: it counts the bytes, keeps the progress line
// current, and decides, when a stop has been asked for, whether the
// datagram on the wire is finished first.
class RunObserver final : public PassObserver {
public:
    RunObserver(Tally& tally, ProgressLine& progress, const StopRequest& stop)
        : m_tally(tally), m_progress(progress), m_stop(stop) {}

    // The run prints the echo itself once the pass has returned, also after
    // a pass that ended early, which the dialog would not have shown.
    void UpdateControls() override {}

    bool ContinueAfterByte(std::size_t nSent, std::size_t nBytes) override {
        m_tally.nPassBytes = nSent;
        m_progress.Show(m_tally.Where());
        if (m_stop.nSignal == 0) return true;
        if (FinishPassForStop(nBytes - nSent, static_cast<int>(m_stop.nCount))) {
            m_bFinishing = true;
            return true;
        }
        return false;
    }

    // A stop came during the pass, which was finished for it.
    bool Finishing() const { return m_bFinishing; }
    void NextPass() { m_bFinishing = false; }

private:
    Tally& m_tally;
    ProgressLine& m_progress;
    const StopRequest& m_stop;
    bool m_bFinishing = false;
};

std::string Prefix() { return std::string(kSendProgramName) + ": "; }

// "129.2 ms", "3.388 s"
std::string Duration(std::uint64_t us) {
    char text[32];
    if (us < 1000000)
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1000000.0);
    return text;
}

bool OutputWorks(const SendEnvironment& env) { return env.out.good() && env.err.good(); }

// Says which stream failed (on err, if that one still works) and returns
// the exit code for it. strAfter, when given, says how far the send got.
int OutputFailed(SendEnvironment& env, const std::string& strAfter) {
    const bool bOut = !env.out.good();
    const std::string why = StreamErrorText(bOut ? env.out : env.err);
    if (env.err.good()) {
        env.err << Prefix() << "cannot write to " << (bOut ? "standard output" : "standard error")
                << (why.empty() ? "" : ": " + why) << '\n';
        if (!strAfter.empty()) env.err << Prefix() << strAfter << '\n';
        env.err << std::flush;
    }
    return kExitOutput;
}

// One run of the program's send or dry run.
class SendSession {
public:
    SendSession(const SendOptions& options, SendEnvironment& env)
        : m_options(options), m_env(env), m_progress(env), m_observer(m_tally, m_progress, env.stop) {
        m_tally.nPasses = options.Passes();
        m_strName = options.ReadsStandardInput() ? "standard input" : Printable(options.strScriptPath, env.bUtf8);
    }

    int Run() {
        // The first pass's script, read and checked before any port is
        // touched: what is wrong with the script is said first.
        if (const int code = ReadScript()) return code;
        if (m_options.bDryRun) return DryRun();
        if (const int code = CheckScript()) return code;
        if (Stopped()) return Interrupted("interrupted before the port was opened: nothing sent");
        return Send();
    }

private:
    bool Stopped() const { return m_env.stop.nSignal != 0; }

    int Interrupted(const std::string& strWhat) {
        m_progress.Clear();
        m_env.err << Prefix() << strWhat << '\n' << std::flush;
        return kExitSignalBase + static_cast<int>(m_env.stop.nSignal);
    }

    // Reads the script for the next pass into m_script: a file afresh for
    // every pass, so that an edit between passes goes out as it reads, and
    // standard input once, for every pass.
    int ReadScript() {
        try {
            if (!m_options.ReadsStandardInput()) {
                m_script = LoadScript(m_options.strScriptPath);
            } else if (!m_bStdinRead) {
                ScriptFile input;
                input.OpenStream(m_env.nStdinFd);
                input.SetStopCheck([this] { return Stopped(); });
                m_script = input.ReadAll();
                input.Close();
                m_bStdinRead = true;
            }
        } catch (const FileException& e) {
            m_progress.Clear();
            m_env.err << Prefix() << e.Named(m_strName).GetErrorMessage() << '\n';
            if (m_tally.Total() != 0) {
                m_env.err << Prefix() << "stopped before " << PassOf() << ": " << m_tally.SoFar() << '\n';
            }
            m_env.err << std::flush;
            return kExitScript;
        } catch (const ReadInterrupted&) {
            return Interrupted("interrupted while reading standard input: nothing sent");
        }
        return 0;
    }

    int CheckScript() {
        if (!m_options.bCheck) return 0;
        const DatagramVerdict verdict = CheckDatagram(m_script, m_env.bUtf8);
        if (verdict.bOk) return 0;
        m_progress.Clear();
        m_env.err << Prefix() << m_strName << ": " << verdict.strText << '\n' << Prefix();
        if (m_tally.Total() == 0)
            m_env.err << "nothing sent";
        else
            m_env.err << "stopped before " << PassOf() << ": " << m_tally.SoFar();
        m_env.err << " (--no-check sends a script as it reads)\n" << std::flush;
        return kExitScript;
    }

    // "pass 2 of 3"
    std::string PassOf() const {
        return "pass " + std::to_string(std::max<std::uint64_t>(m_tally.nPass, 1)) + " of " +
               std::to_string(m_tally.nPasses);
    }

    void WriteEcho(const std::string& strCommand) {
        m_env.out << (m_env.bOutTerminal ? Printable(strCommand, m_env.bUtf8) : strCommand) << '\n' << std::flush;
    }

    // What the bytes of a pass say, as the catalogue of datagrams reads
    // them; nothing for bytes that are not one datagram by the length rule.
    static std::optional<std::string> Meaning(const std::vector<SeaTalkChar>& chars) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(chars.size());
        for (const SeaTalkChar& ch : chars) bytes.push_back(ch.value);
        if (!IsWholeDatagram(bytes.data(), bytes.size())) return std::nullopt;
        return DescribeDatagram(bytes.data(), bytes.size());
    }

    int DryRun() {
        std::uint64_t nBytes = 0;
        std::uint64_t nLineUs = 0;
        for (std::uint64_t nPass = 1; nPass <= m_tally.nPasses; ++nPass) {
            m_tally.nPass = nPass;
            if (nPass > 1) {
                if (Stopped()) return Interrupted("interrupted in the dry run, before " + PassOf());
                if (const int code = ReadScript()) return code;
            }
            const DryPass pass = DryRunPass(m_script);
            const DatagramVerdict verdict = CheckDatagram(m_script, m_env.bUtf8);
            m_env.out << PassOf() << ": " << (pass.chars.empty() ? "(no bytes)" : FormatChars(pass.chars)) << '\n'
                      << "  check: "
                      << (verdict.bOk            ? "passed, "
                          : m_options.bCheck     ? "failed: "
                                                 : "not applied (--no-check), would fail: ")
                      << verdict.strText << '\n';
            if (const std::optional<std::string> meaning = Meaning(pass.chars)) m_env.out << "  meaning: " << *meaning << '\n';
            m_env.out << "  on the line: " << Duration(pass.nLineUs) << " for " << CountOf(pass.chars.size(), "byte")
                      << '\n'
                      << std::flush;
            if (!OutputWorks(m_env)) return OutputFailed(m_env, "");
            nBytes += pass.chars.size();
            nLineUs += pass.nLineUs;
            if (!verdict.bOk && m_options.bCheck) {
                m_env.err << Prefix() << "dry run: " << PassOf() << " would not be sent; no port was opened\n"
                          << std::flush;
                return kExitScript;
            }
        }
        if (m_tally.nPasses > 1) {
            m_env.out << "in all: " << CountOf(nBytes, "byte") << " in " << m_tally.nPasses << " passes, "
                      << Duration(nLineUs) << " on the line";
            if (m_options.bRepeat && m_options.nIntervalMs != 0)
                m_env.out << " and " << Duration(m_tally.nPasses * m_options.nIntervalMs * 1000) << " of pauses";
            m_env.out << '\n' << std::flush;
        }
        m_env.err << Prefix() << "dry run: no port was opened and nothing was sent\n" << std::flush;
        return OutputWorks(m_env) ? kExitOk : OutputFailed(m_env, "");
    }

    int Send();

    const SendOptions& m_options;
    SendEnvironment& m_env;
    Tally m_tally;
    ProgressLine m_progress;
    RunObserver m_observer;
    std::string m_strName;  // the script as messages name it
    std::string m_script;   // what the coming pass sends
    bool m_bStdinRead = false;
};

int SendSession::Send() {
    // The run says itself which device it opened, with a path from the
    // command line shown escaped; a failure gets one message that says
    // what to do instead.
    CSeaTalkPort port(m_env.backend, m_env.portSleeper, nullptr);
    port.SetOpenOptions(OpenOptions{m_options.bForce});
    if (port.OpenPort(m_options.strPort.c_str()) == 0) {
        ReportPortFailure(port, kSendProgramName, m_env.err);
        return kExitPort;
    }
    m_env.err << Prefix() << PortLabel(port) << ": open\n";
    if (!port.OpenWarning().empty()) {
        m_env.err << Prefix() << "warning: " << Printable(port.OpenWarning(), false) << '\n';
    }
    m_env.err << std::flush;
    // Nothing goes onto the bus while the run cannot report what it does.
    if (!OutputWorks(m_env)) return OutputFailed(m_env, "nothing sent");

    std::string strCommand;
    for (std::uint64_t nPass = 1; nPass <= m_tally.nPasses; ++nPass) {
        m_tally.nPass = nPass;
        m_tally.nPassBytes = 0;
        m_observer.NextPass();
        if (nPass > 1) {
            if (Stopped()) return Interrupted("interrupted before " + PassOf() + ": " + m_tally.SoFar());
            if (const int code = ReadScript()) return code;
            if (const int code = CheckScript()) return code;
        }
        if (Stopped()) return Interrupted("interrupted before " + PassOf() + ": " + m_tally.SoFar());

        PassResult result;
        {
            const HeldJobStops held(m_env.pJobStops);
            result = SendScriptText(&port, m_script, strCommand, m_observer);
        }
        m_tally.nPassBytes = result.nBytesSent;

        m_progress.Clear();
        switch (result.outcome) {
            case PassResult::Outcome::Sent:
                WriteEcho(strCommand);
                if (m_observer.Finishing())
                    return Interrupted("interrupted in " + PassOf() + ", which was finished first so as not to cut "
                                       "its datagram: " + m_tally.SoFar());
                break;
            case PassResult::Outcome::Stopped:
                WriteEcho(strCommand);
                return Interrupted("interrupted at " + m_tally.Where());
            case PassResult::Outcome::SendFailed: {
                if (m_tally.Total() == 0 && port.LastError().kind == SerialErrorKind::Unsupported) {
                    ReportPortFailure(port, kSendProgramName, m_env.err);
                    return kExitPort;
                }
                if (!strCommand.empty()) WriteEcho(strCommand);
                const std::string& why = port.LastError().message;
                m_env.err << Prefix() << "byte " << m_tally.nPassBytes + 1 << " could not be sent on "
                          << PortLabel(port) << (why.empty() ? "" : ": " + why) << '\n';
                const SerialErrorKind kind = port.LastError().kind;
                if (kind == SerialErrorKind::Io || kind == SerialErrorKind::NotFound) {
                    m_env.err << Prefix() << "the device went away: is the adapter plugged in?\n";
                }
                m_env.err << Prefix() << "stopped at " << m_tally.Where() << '\n' << std::flush;
                return kExitSend;
            }
            case PassResult::Outcome::PortClosed:
            case PassResult::Outcome::NoScript:
                // The port is open, so the pass cannot refuse; if it ever
                // does, say so rather than claim a send.
                m_env.err << Prefix() << strCommand << '\n' << std::flush;
                return kExitPort;
        }
        if (!OutputWorks(m_env)) return OutputFailed(m_env, "stopped after " + PassOf() + ": " + m_tally.SoFar());
        m_tally.nEarlierBytes += m_tally.nPassBytes;
        m_tally.nPassBytes = 0;

        if (m_options.bRepeat) {
            if (m_options.nIntervalMs != 0) {
                m_progress.Show(PassOf() + " sent; pausing");
                m_env.pauseSleeper.SleepMs(m_options.nIntervalMs);
            }
            if (Stopped())
                return Interrupted("interrupted in the pause after " + PassOf() + ": " + m_tally.SoFar());
        }
    }
    m_progress.Clear();
    // A stop that came after the last byte still is a stop.
    if (Stopped()) return Interrupted("interrupted after the last pass: " + m_tally.SoFar());
    return OutputWorks(m_env) ? kExitOk : OutputFailed(m_env, m_tally.SoFar());
}

}  // namespace

int RunSend(const SendOptions& options, SendEnvironment& env) { return SendSession(options, env).Run(); }

int RunSendProgram(const std::vector<std::string>& args, SendEnvironment& env) {
    SendOptions options;
    const int nParsed = ParseSendOptions(args, options, env.err);
    if (nParsed != kExitOk) return nParsed;

    int code = kExitOk;
    switch (options.action) {
        case SendOptions::Action::Help:
            WriteSendUsage(env.out);
            break;
        case SendOptions::Action::Version:
            WriteSendVersion(env.out);
            break;
        case SendOptions::Action::ListPorts:
            if (!env.listPorts) {
                env.err << kSendProgramName << ": this build cannot list the ports\n";
                return kExitPort;
            }
            code = env.listPorts(env.out);
            break;
        case SendOptions::Action::Send:
            return RunSend(options, env);
    }
    env.out << std::flush;
    return OutputWorks(env) ? code : OutputFailed(env, "");
}

}  // namespace vantrell
