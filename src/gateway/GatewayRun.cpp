// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayRun.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "ExitCodes.h"
#include "FdStream.h"
#include "GatewayOptions.h"
#include "OptionScan.h"
#include "OutputQueue.h"
#include "PortReport.h"
#include "ProgramSignals.h"
#include "Random.h"
#include "SeaTalkPort.h"
#include "Sleeper.h"
#include "TerminalText.h"

namespace vantrell {

namespace {

// Enough for a burst of sentences, small enough that a reader that never
// reads costs nothing worth mentioning.
constexpr std::size_t kStdoutLimit = 64 * 1024;
constexpr std::size_t kStderrLimit = 64 * 1024;
constexpr std::size_t kClientLimit = 64 * 1024;
// More clients than a boat has plotters; beyond that the one idle longest
// makes room for the newcomer.
constexpr std::size_t kMaxClients = 16;
// A client that neither sends nor takes anything this long is taken for
// gone: a plotter that really is there connects again by itself.
constexpr std::uint64_t kClientIdleUs = 600000000;
// The kernel's checks on a client whose machine went away: keepalive probes
// after a minute of silence, and a bound on data it does not acknowledge.
constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedMs = 30000;
constexpr std::size_t kReadChunk = 4096;
// How long the outputs may take to drain once the run is over: a reader
// that reads gets everything, one that does not cannot hold the exit up.
constexpr std::uint64_t kFinalFlushUs = 1000000;
constexpr std::uint64_t kFinalFlushAfterStopUs = 200000;
// How often a port that went away is looked for, and a port that is open
// checked to be still there by its name: often enough that a re-plugged
// adapter serves again before a person looks, rarely enough to cost nothing.
constexpr std::uint64_t kPortLookUs = 1000000;

std::string Prefix() { return std::string(kGatewayProgramName) + ": "; }

std::string ErrnoText(int err) { return std::strerror(err); }

// "127.0.0.1:10110", "[::1]:10110"
std::string AddressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return host;
}

// The listening socket for address, or -1 with why.
int OpenListener(const ListenAddress& address, std::string& bound, std::string& why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    const char* host = nullptr;
    std::string loopback;
    if (address.host.empty()) {
        loopback = "127.0.0.1";
        host = loopback.c_str();
    } else if (address.host != "*") {
        host = address.host.c_str();
    } else {
        hints.ai_family = AF_INET6;  // with IPV6_V6ONLY off, every v4 address too
    }
    const std::string service = std::to_string(address.port);
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host, service.c_str(), &hints, &found); rc != 0) {
        if (address.host == "*") {
            hints.ai_family = AF_INET;
            if (getaddrinfo(nullptr, service.c_str(), &hints, &found) != 0) found = nullptr;
        }
        if (found == nullptr) {
            why = "cannot resolve '" + address.host + "': " + gai_strerror(rc);
            return -1;
        }
    }
    int listener = -1;
    for (const addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = ErrnoText(errno);
            continue;
        }
        const int on = 1;
        const int off = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6 && address.host == "*") setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 8) != 0) {
            why = ErrnoText(errno);
            close(fd);
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        bound = AddressText(reinterpret_cast<const sockaddr*>(&local));
        listener = fd;
    }
    freeaddrinfo(found);
    return listener;
}

// The device number of the port's open descriptor, to see its node go or
// change; 0 where there is no descriptor (the simulated backend) or no
// device path to look at.
dev_t NodeOf(CSeaTalkPort& port) {
    struct stat opened {};
    const int fd = port.Device()->ReceiveHandle();
    if (port.DevicePath().empty() || fd < 0 || fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) return 0;
    return opened.st_rdev;
}

timespec TimespecOfUs(std::uint64_t us) {
    return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

// Asks the kernel to find a client whose machine went away; a socket that
// refuses is served all the same.
void KeepAlive(int fd) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs, sizeof kUnacknowledgedMs);
}

// A line source's half line, and since when it has waited for its end.
struct LineInput {
    LineSplitter splitter;
    std::optional<std::uint64_t> partialSinceUs;

    // Feeds data in, and keeps the clock for a line left open.
    void Feed(const char* data, std::size_t size, std::uint64_t nowUs, std::vector<LineSplitter::Line>& lines) {
        splitter.Feed(data, size, lines);
        if (!splitter.Partial()) {
            partialSinceUs.reset();
        } else if (!partialSinceUs || !lines.empty()) {
            partialSinceUs = nowUs;  // a new line began in this piece
        }
    }
    std::optional<std::uint64_t> DeadlineUs() const {
        if (!partialSinceUs) return std::nullopt;
        return *partialSinceUs + kPartialLineUs;
    }
    // The half line, once it has waited too long.
    std::optional<LineSplitter::Line> Stale(std::uint64_t nowUs) {
        if (!partialSinceUs || nowUs < *DeadlineUs()) return std::nullopt;
        partialSinceUs.reset();
        return splitter.Abandon();
    }
};

struct Client {
    Client(int socket, std::string label, std::uint64_t nowUs)
        : fd(socket), name(std::move(label)), out(kClientLimit, SIZE_MAX), lastActiveUs(nowUs) {}
    ~Client() { close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd;
    std::string name;  // "client 127.0.0.1:40312"
    LineInput input;
    OutputQueue out;
    std::uint64_t lastActiveUs;  // when it last sent something, or took something of ours
    bool gone = false;  // to be closed at the end of this round
};

// The gateway's three outputs, each a bounded queue.
class Outputs final : public GatewaySinks {
public:
    Outputs(int stdoutFd, int stderrFd, std::list<Client>& clients, bool verbose)
        : m_stdoutFd(stdoutFd),
          m_stderrFd(stderrFd),
          m_stdout(kStdoutLimit, OutputQueue::ChunkFor(stdoutFd)),
          m_stderr(kStderrLimit, OutputQueue::ChunkFor(stderrFd)),
          m_clients(clients),
          m_verbose(verbose) {}

    void Output(const std::string& text) override {
        if (m_stdout.Push(text)) return;
        ++m_stdoutDropped;
        if (!m_stdoutFull) Diagnostic("standard output is not being read: what the bus says is dropped");
        m_stdoutFull = true;
    }

    void Clients(const std::string& sentence) override {
        for (Client& client : m_clients) {
            if (client.gone || client.out.Push(sentence)) continue;
            client.gone = true;
            Diagnostic(client.name + " does not read what it is sent: disconnected");
        }
    }

    void Diagnostic(const std::string& line) override {
        if (m_stderrDropped != 0 && m_stderr.Size() < kStderrLimit / 2) {
            const std::string note = Prefix() + "(" + std::to_string(m_stderrDropped) + " messages dropped)\n";
            if (m_stderr.Push(note)) m_stderrDropped = 0;
        }
        if (!m_stderr.Push(Prefix() + line + "\n")) ++m_stderrDropped;
    }

    void Info(const std::string& line) override {
        if (m_verbose) Diagnostic(line);
    }

    OutputQueue& Stdout() { return m_stdout; }
    OutputQueue& Stderr() { return m_stderr; }
    int StdoutFd() const { return m_stdoutFd; }
    int StderrFd() const { return m_stderrFd; }
    void StdoutDrained() { m_stdoutFull = false; }
    std::uint64_t StdoutDropped() const { return m_stdoutDropped; }

private:
    int m_stdoutFd;
    int m_stderrFd;
    OutputQueue m_stdout;
    OutputQueue m_stderr;
    std::list<Client>& m_clients;
    bool m_verbose;
    bool m_stdoutFull = false;
    std::uint64_t m_stdoutDropped = 0;
    std::uint64_t m_stderrDropped = 0;
};

// Stands in for a device that went away, until its name comes back: the
// bus keeps a device that answers, every call failing as an unplugged
// adapter's does, and refuses sentences meanwhile with that reason.
class GoneDevice final : public SerialDevice {
public:
    explicit GoneDevice(std::string path)
        : m_path(std::move(path)), m_error{SerialErrorKind::Io, EIO, "the device went away; waiting for it to come back"} {}

    bool ReadSettings(LineSettings&) override { return false; }
    bool ApplySettings(const LineSettings&) override { return false; }
    bool ReadTimeouts(Timeouts&) override { return false; }
    bool ApplyTimeouts(const Timeouts&) override { return false; }
    bool SelectEvents(std::uint32_t) override { return false; }
    bool WriteByte(std::uint8_t) override { return false; }
    bool WaitEvent(std::uint32_t&, std::uint32_t) override { return false; }
    bool CanReceive() const override { return true; }
    const std::string& Path() const override { return m_path; }
    const SerialError& LastError() const override { return m_error; }

private:
    std::string m_path;
    SerialError m_error;
};

class GatewaySession {
public:
    GatewaySession(const GatewayOptions& options, GatewayEnvironment& env, std::ostream& err)
        : m_options(options),
          m_env(env),
          m_err(err),
          m_outputs(env.stdoutFd, env.stderrFd, m_clients, options.bVerbose) {}

    ~GatewaySession() {
        if (m_listener >= 0) close(m_listener);
    }

    int Run();

private:
    int Open();
    int OpenPort();
    std::unique_ptr<CSeaTalkPort> OpenSeaTalkPort();
    int Loop();
    bool LosePort(SerialError why);
    void LookForPort();
    bool PortNodeChanged() const;
    int Finish(int code, bool stopped);
    void ReadInput();
    void Accept();
    void MakeRoomFor(const std::string& newcomer);
    void ReadClient(Client& client);
    void Lines(const std::string& source, std::vector<LineSplitter::Line>& lines);
    void Timeouts();
    std::optional<std::uint64_t> WakeAtUs() const;
    bool FlushOutputs(const std::vector<pollfd>& fds);
    void TakePendingSignals();
    void DropGoneClients();
    std::string CountersLine() const;
    // Before the loop runs: to standard error, news only with --verbose.
    void Say(const std::string& line, bool news);

    const GatewayOptions& m_options;
    GatewayEnvironment& m_env;
    std::ostream& m_err;  // before the loop runs; then m_outputs
    std::unique_ptr<CSeaTalkPort> m_port;
    std::unique_ptr<SeaTalkBus> m_bus;
    std::unique_ptr<Gateway> m_gateway;
    std::list<Client> m_clients;
    Outputs m_outputs;
    int m_listener = -1;
    LineInput m_stdin;
    bool m_stdinOpen = true;
    bool m_realTime = false;
    bool m_withdrawnSaid = false;
    int m_outputError = 0;        // errno of a failed write to a standard stream
    bool m_stdoutFailed = false;  // which one

    // An adapter pulled out: the port is let go, the gateway and its
    // clients stay, and the name is looked for again every kPortLookUs.
    bool m_portLost = false;
    std::unique_ptr<GoneDevice> m_gone;  // the bus's device while the port is gone
    std::uint64_t m_lookAtUs = 0;        // when to look for the port, or at its name
    std::uint64_t m_lostAtUs = 0;
    std::uint64_t m_portLosses = 0;
    std::string m_lastLookFailure;  // said once until it changes
    dev_t m_portNode = 0;           // the device number behind the name while open; 0: not checked
};

int GatewaySession::Run() {
    if (const int code = Open()) return code;
    return Loop();
}

void GatewaySession::Say(const std::string& line, bool news) {
    if (!news || m_options.bVerbose) m_err << Prefix() << line << '\n';
}

int GatewaySession::Open() {
    if (!m_options.bNoPort) {
        if (const int code = OpenPort()) return code;
    }
    if (m_options.listen) {
        std::string bound;
        std::string why;
        m_listener = OpenListener(*m_options.listen, bound, why);
        if (m_listener < 0) {
            const std::string host = m_options.listen->host.empty() ? "127.0.0.1" : m_options.listen->host;
            m_err << Prefix() << "cannot listen on " << Printable(host, false) << ":" << m_options.listen->port
                  << ": " << why << '\n';
            return kExitListen;
        }
        // A port the kernel chose is news nobody can do without.
        Say("listening for NMEA 0183 clients on " + bound, m_options.listen->port != 0);
    }
    if (m_port) {
        Say(PortLabel(*m_port) + ": open, " +
                (m_options.bTxOnly ? "sending only (--tx-only)" : "listening to the bus"),
            true);
        if (m_options.bRealTime && m_env.enterRealTime) {
            const RealTimeResult realTime = m_env.enterRealTime();
            m_realTime = realTime.scheduled;
            Say(realTime.text, true);
        }
    } else {
        Say("no port (--no-port): each datagram is taken as heard at once", true);
    }
    m_err << std::flush;
    if (!m_err.good()) {
        m_outputError = EIO;
        return kExitOutput;
    }

    GatewaySettings settings;
    settings.accept = m_options.accept;
    settings.output = m_options.output;
    settings.talker = m_options.talker;
    settings.bEchoOwn = m_options.bEchoOwn;
    settings.bMonitor = m_options.bMonitor;
    settings.bRealTime = m_realTime;
    settings.maxAgeUs = std::uint64_t{m_options.nMaxAgeMs} * 1000;
    m_gateway = std::make_unique<Gateway>(m_bus.get(), settings, m_outputs, m_env.clock, m_env.timeOfDay);
    if (m_port) m_portNode = NodeOf(*m_port);
    m_lookAtUs = m_env.clock.NowUs() + kPortLookUs;
    return 0;
}

std::unique_ptr<CSeaTalkPort> GatewaySession::OpenSeaTalkPort() {
    auto port = std::make_unique<CSeaTalkPort>(m_env.backend, m_env.portSleeper, nullptr);
    port->SetOpenOptions(OpenOptions{m_options.bForce});
    port->OpenPort(m_options.strPort.c_str());
    return port;
}

int GatewaySession::OpenPort() {
    m_port = OpenSeaTalkPort();
    if (!m_port->IsOpen()) {
        ReportPortFailure(*m_port, kGatewayProgramName, m_err);
        return kExitPort;
    }
    const std::string label = PortLabel(*m_port);
    if (!m_port->OpenWarning().empty()) Say("warning: " + Printable(m_port->OpenWarning(), false), false);

    BusOptions busOptions;
    busOptions.txOnly = m_options.bTxOnly;
    busOptions.maxAgeUs = std::uint64_t{m_options.nMaxAgeMs} * 1000;
    busOptions.takeStop = m_env.takeStop;
    busOptions.jobStops = m_env.jobStops;
    m_bus = std::make_unique<SeaTalkBus>(*m_port->Device(), m_env.clock, m_env.random, busOptions);
    if (!m_bus->Start()) {
        const SerialError& failure = m_bus->Failure();
        Say(label + " cannot serve as a SeaTalk gateway: " + failure.message, false);
        if (!failure.hint.empty()) Say(failure.hint, false);
        return kExitPort;
    }
    return 0;
}

// The device went away (an adapter pulled out, a node removed): says so,
// gives up what was going out and what waits (a late autopilot command is
// worse than none), lets the port go with its locks, and looks for it
// from now on; the gateway, standard input and the clients stay. False
// when why is no such loss, or --exit-on-loss asks for today's end. why
// is a copy: the bus's own failure changes as the device is replaced.
bool GatewaySession::LosePort(SerialError why) {
    if (m_options.bExitOnLoss || (why.kind != SerialErrorKind::Io && why.kind != SerialErrorKind::NotFound)) {
        return false;
    }
    const std::string label = PortLabel(*m_port);
    m_outputs.Diagnostic(label + " went away (" + why.message + "); waiting for " +
                         Printable(m_options.strPort, false) + " to come back");
    m_gone = std::make_unique<GoneDevice>(m_port->DevicePath());
    m_gateway->UseDevice(*m_gone);
    m_gateway->GiveUpWaiting("the port went away");
    m_port.reset();
    m_portLost = true;
    ++m_portLosses;
    m_lostAtUs = m_env.clock.NowUs();
    m_lookAtUs = m_lostAtUs + kPortLookUs;
    m_lastLookFailure.clear();
    return true;
}

// One look for the port that went away: opened with every check of the
// first open (locks, the console rule, parity read back), it serves again.
// A name that is not there yet is waited for without a word; any other
// failure is said once, until it changes.
void GatewaySession::LookForPort() {
    m_lookAtUs = m_env.clock.NowUs() + kPortLookUs;
    std::unique_ptr<CSeaTalkPort> port = OpenSeaTalkPort();
    std::string failure;
    if (!port->IsOpen()) {
        if (port->LastError().kind != SerialErrorKind::NotFound) {
            std::ostringstream said;
            ReportPortFailure(*port, kGatewayProgramName, said);
            failure = said.str();
        }
    } else if (!m_gateway->UseDevice(*port->Device())) {
        failure = PortLabel(*port) + " cannot serve as a SeaTalk gateway: " + m_gateway->PortFailure().message;
        m_gateway->UseDevice(*m_gone);
    } else {
        m_port = std::move(port);
        m_portLost = false;
        m_gone.reset();
        m_portNode = NodeOf(*m_port);
        const std::uint64_t awayMs = (m_env.clock.NowUs() - m_lostAtUs) / 1000;
        m_outputs.Diagnostic(PortLabel(*m_port) + ": open again after " + std::to_string(awayMs / 1000) + "." +
                             std::to_string(awayMs % 1000 / 100) + " s, " +
                             (m_options.bTxOnly ? "sending only (--tx-only)" : "listening to the bus"));
        if (!m_port->OpenWarning().empty()) m_outputs.Diagnostic("warning: " + Printable(m_port->OpenWarning(), false));
        return;
    }
    if (!failure.empty() && failure != m_lastLookFailure) {
        std::istringstream lines(failure);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(Prefix(), 0) == 0) line.erase(0, Prefix().size());
            m_outputs.Diagnostic(line + (lines.peek() == EOF ? "; trying again" : ""));
        }
    }
    m_lastLookFailure = failure;
}

// The port's name no longer leads to the device that is open: the node
// was removed (the adapter is gone), or the name now names another.
bool GatewaySession::PortNodeChanged() const {
    if (m_portNode == 0 || !m_port) return false;
    struct stat node {};
    return stat(m_port->DevicePath().c_str(), &node) != 0 || node.st_rdev != m_portNode;
}

void GatewaySession::Lines(const std::string& source, std::vector<LineSplitter::Line>& lines) {
    for (const LineSplitter::Line& line : lines) m_gateway->OnLine(source, line);
    lines.clear();
    // Straight on to the bus: an idle line is free now.
    m_gateway->Service();
}

void GatewaySession::ReadInput() {
    char buffer[kReadChunk];
    const ssize_t got = read(m_env.stdinFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    std::vector<LineSplitter::Line> lines;
    if (got <= 0) {
        if (got < 0) m_outputs.Diagnostic("cannot read standard input: " + ErrnoText(errno));
        if (std::optional<LineSplitter::Line> rest = m_stdin.splitter.Finish()) lines.push_back(*rest);
        m_stdin.partialSinceUs.reset();
        m_stdinOpen = false;
    } else {
        m_stdin.Feed(buffer, static_cast<std::size_t>(got), m_env.clock.NowUs(), lines);
    }
    Lines("standard input", lines);
}

void GatewaySession::Accept() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN: no more; anything else: the client is gone already
        const std::string name = "client " + AddressText(reinterpret_cast<const sockaddr*>(&peer));
        MakeRoomFor(name);
        KeepAlive(fd);
        m_clients.emplace_back(fd, name, m_env.clock.NowUs());
        m_outputs.Info(name + " connected");
    }
}

// A full server takes the newcomer all the same: sixteen clients that
// connected and stalled must not lock every plotter out.
void GatewaySession::MakeRoomFor(const std::string& newcomer) {
    Client* idlest = nullptr;
    std::size_t connected = 0;
    for (Client& client : m_clients) {
        if (client.gone) continue;
        ++connected;
        if (idlest == nullptr || client.lastActiveUs < idlest->lastActiveUs) idlest = &client;
    }
    if (connected < kMaxClients || idlest == nullptr) return;
    const std::uint64_t idleS = (m_env.clock.NowUs() - idlest->lastActiveUs) / 1000000;
    m_outputs.Diagnostic(idlest->name + " disconnected to make room for " + newcomer + " (" +
                         std::to_string(kMaxClients) + " clients; it was idle longest, " + std::to_string(idleS) +
                         " s)");
    idlest->gone = true;
}

void GatewaySession::ReadClient(Client& client) {
    char buffer[kReadChunk];
    const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    std::vector<LineSplitter::Line> lines;
    if (got <= 0) {
        if (std::optional<LineSplitter::Line> rest = client.input.splitter.Finish()) lines.push_back(*rest);
        Lines(client.name, lines);
        if (!client.gone) {
            if (got < 0) {
                m_outputs.Diagnostic(client.name + " disconnected: " + ErrnoText(errno));
            } else {
                m_outputs.Info(client.name + " disconnected");
            }
        }
        client.gone = true;
        return;
    }
    client.lastActiveUs = m_env.clock.NowUs();
    client.input.Feed(buffer, static_cast<std::size_t>(got), client.lastActiveUs, lines);
    Lines(client.name, lines);
}

// Half lines left too long, and clients gone quiet too long.
void GatewaySession::Timeouts() {
    const std::uint64_t now = m_env.clock.NowUs();
    std::vector<LineSplitter::Line> lines;
    if (std::optional<LineSplitter::Line> stale = m_stdin.Stale(now)) {
        lines.push_back(*stale);
        Lines("standard input", lines);
    }
    for (Client& client : m_clients) {
        if (client.gone) continue;
        if (std::optional<LineSplitter::Line> stale = client.input.Stale(now)) {
            lines.assign(1, *stale);
            Lines(client.name, lines);
        }
        if (now >= client.lastActiveUs + kClientIdleUs) {
            m_outputs.Diagnostic(client.name + " disconnected: it neither sent nor took anything for " +
                                 std::to_string(kClientIdleUs / 60000000) + " minutes");
            client.gone = true;
        }
    }
}

// The bus's next deadline, or an input's or client's, whichever comes first.
std::optional<std::uint64_t> GatewaySession::WakeAtUs() const {
    std::optional<std::uint64_t> wake = m_gateway->WakeAtUs();
    auto atOrBefore = [&wake](std::optional<std::uint64_t> at) {
        if (at) wake = std::min(wake.value_or(*at), *at);
    };
    atOrBefore(m_stdin.DeadlineUs());
    for (const Client& client : m_clients) {
        if (client.gone) continue;
        atOrBefore(client.input.DeadlineUs());
        atOrBefore(client.lastActiveUs + kClientIdleUs);
    }
    return wake;
}

// Stop signals and SIGUSR1 that came while ppoll had a descriptor ready
// are still pending, blocked; a wait that lets them through and returns at
// once hands them to their handlers.
void GatewaySession::TakePendingSignals() {
    if (m_env.waitMask == nullptr) return;
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    bool any = false;
    for (const int nSignal : kStopSignals) any = any || sigismember(&pending, nSignal) == 1;
    any = any || sigismember(&pending, SIGUSR1) == 1;
    if (!any) return;
    const timespec now{0, 0};
    ppoll(nullptr, 0, &now, m_env.waitMask);
}

void GatewaySession::DropGoneClients() { m_clients.remove_if([](const Client& client) { return client.gone; }); }

// Writes what the standard streams can take; false when one failed.
bool GatewaySession::FlushOutputs(const std::vector<pollfd>& fds) {
    for (const pollfd& p : fds) {
        if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
        const bool isStdout = p.fd == m_outputs.StdoutFd();
        const bool isStderr = p.fd == m_outputs.StderrFd();
        if (isStderr && !m_outputs.Stderr().WriteSome(p.fd)) {
            m_outputError = m_outputs.Stderr().Error();
            m_stdoutFailed = false;
            return false;
        }
        if (isStdout && !isStderr) {
            if (!m_outputs.Stdout().WriteSome(p.fd)) {
                m_outputError = m_outputs.Stdout().Error();
                m_stdoutFailed = true;
                return false;
            }
            if (m_outputs.Stdout().Empty()) m_outputs.StdoutDrained();
        }
    }
    return true;
}

std::string GatewaySession::CountersLine() const {
    std::string line = m_gateway->CountersText();
    if (m_portLosses != 0) line += ", port went away " + std::to_string(m_portLosses);
    if (m_outputs.StdoutDropped() != 0) line += ", output dropped " + std::to_string(m_outputs.StdoutDropped());
    return line;
}

int GatewaySession::Loop() {
    std::vector<pollfd> fds;
    std::vector<Client*> clientOf;  // for each entry of fds, its client or null
    bool stopping = false;
    int code = kExitOk;

    for (;;) {
        if (m_env.signals.stop != 0 && !stopping) {
            stopping = true;
            m_gateway->Stop();
        }
        while (m_env.signals.counters > 0) {
            m_env.signals.counters = m_env.signals.counters - 1;
            m_outputs.Diagnostic(CountersLine());
        }
        if (m_realTime && !m_withdrawnSaid && m_env.realTimeWithdrawn && m_env.realTimeWithdrawn()) {
            m_withdrawnSaid = true;
            m_outputs.Diagnostic("ran 200 ms without waiting, which it never should: back to normal priority, "
                                 "so as not to hold up the machine (please report this)");
        }
        if (!stopping) Timeouts();
        if (m_port && m_env.clock.NowUs() >= m_lookAtUs) {
            m_lookAtUs = m_env.clock.NowUs() + kPortLookUs;
            if (PortNodeChanged()) {
                const SerialError gone{SerialErrorKind::NotFound, ENODEV, "its device node is gone"};
                if (!LosePort(gone)) {
                    m_outputs.Diagnostic(PortLabel(*m_port) + " failed: " + gone.message);
                    code = kExitSend;
                    break;
                }
            }
        }
        if (m_portLost && m_env.clock.NowUs() >= m_lookAtUs) LookForPort();
        // While the port is away the service still keeps the translation's
        // time; the bus, on its stand-in device, only says it has failed.
        if (!m_gateway->Service() && !m_portLost) {
            if (LosePort(m_gateway->PortFailure())) continue;
            m_outputs.Diagnostic(PortLabel(*m_port) + " failed: " + m_gateway->PortFailure().message);
            code = kExitSend;
            break;
        }
        DropGoneClients();
        if (stopping && m_gateway->Quiet()) break;
        if (!m_stdinOpen && m_listener < 0 && m_gateway->Quiet()) {
            if (m_gateway->DatagramsGivenUp() != 0)
                code = kExitSend;
            else if (m_gateway->SentencesRefused() != 0)
                code = kExitScript;
            break;
        }

        fds.clear();
        clientOf.clear();
        auto add = [&](int fd, short events, Client* client = nullptr) {
            fds.push_back(pollfd{fd, events, 0});
            clientOf.push_back(client);
        };
        // Without a receive line the port is still watched for a hang-up.
        const int portFd = m_port ? m_port->Device()->ReceiveHandle() : -1;
        if (portFd >= 0) add(portFd, m_options.bTxOnly ? 0 : POLLIN);
        if (m_stdinOpen && !stopping) add(m_env.stdinFd, POLLIN);
        if (m_listener >= 0 && !stopping) add(m_listener, POLLIN);
        for (Client& client : m_clients) {
            short events = stopping ? 0 : POLLIN;
            if (!client.out.Empty()) events |= POLLOUT;
            add(client.fd, events, &client);
        }
        if (!m_outputs.Stdout().Empty()) add(m_env.stdoutFd, POLLOUT);
        if (!m_outputs.Stderr().Empty()) add(m_env.stderrFd, POLLOUT);

        std::optional<std::uint64_t> wake = WakeAtUs();
        if (m_portLost || m_portNode != 0) wake = std::min(wake.value_or(m_lookAtUs), m_lookAtUs);
        timespec timeout{};
        timespec* pTimeout = nullptr;
        if (wake) {
            const std::uint64_t now = m_env.clock.NowUs();
            timeout = TimespecOfUs(*wake > now ? *wake - now : 0);
            pTimeout = &timeout;
        }
        const int ready = ppoll(fds.data(), fds.size(), pTimeout, m_env.waitMask);
        if (ready < 0) {
            if (errno == EINTR) continue;
            m_outputs.Diagnostic("waiting failed: " + ErrnoText(errno));
            code = kExitSend;
            break;
        }
        TakePendingSignals();
        if (!FlushOutputs(fds)) {
            code = kExitOutput;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const pollfd& p = fds[i];
            if (p.revents == 0) continue;
            if (Client* client = clientOf[i]) {
                if ((p.revents & POLLOUT) != 0 && !client->gone) {
                    const std::size_t before = client->out.Size();
                    if (!client->out.WriteSome(client->fd)) {
                        m_outputs.Diagnostic(client->name + " disconnected: " + ErrnoText(client->out.Error()));
                        client->gone = true;
                    } else if (client->out.Size() < before) {
                        client->lastActiveUs = m_env.clock.NowUs();
                    }
                }
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !client->gone) ReadClient(*client);
            } else if (p.fd == m_env.stdinFd && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && m_stdinOpen) {
                ReadInput();
            } else if (p.fd == m_listener && (p.revents & POLLIN) != 0) {
                Accept();
            } else if (p.fd == portFd && m_port && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // A port that hung up reads nothing and polls ready for
                // ever; the service below finds out why, or this says so.
                const SerialError why = m_gateway->Service() ? SerialError{SerialErrorKind::Io, EIO, "the device hung up"}
                                                  : m_gateway->PortFailure();
                if (LosePort(why)) break;
                m_outputs.Diagnostic(PortLabel(*m_port) + " failed: " + why.message);
                return Finish(kExitSend, stopping);
            }
        }
    }
    // A stop that came as the run ended is a stop all the same.
    TakePendingSignals();
    if (m_env.signals.stop != 0 && code == kExitOk) {
        m_outputs.Info("stopped by signal " + std::to_string(m_env.signals.stop));
        code = kExitSignalBase + static_cast<int>(m_env.signals.stop);
    }
    return Finish(code, stopping || m_env.signals.stop != 0);
}

// Says the counters, and gives the outputs a bounded time to drain.
int GatewaySession::Finish(int code, bool stopped) {
    if (code == kExitOutput) {
        // Only standard error can still say which one failed.
        if (m_stdoutFailed) {
            m_outputs.Diagnostic("cannot write to standard output: " + ErrnoText(m_outputError));
        }
    }
    m_outputs.Info(CountersLine());
    for (Client& client : m_clients) client.out.WriteSome(client.fd);
    const std::uint64_t deadline = m_env.clock.NowUs() + (stopped ? kFinalFlushAfterStopUs : kFinalFlushUs);
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        if (!m_stdoutFailed && !m_outputs.Stdout().Empty()) fds.push_back({m_env.stdoutFd, POLLOUT, 0});
        if ((code != kExitOutput || m_stdoutFailed) && !m_outputs.Stderr().Empty())
            fds.push_back({m_env.stderrFd, POLLOUT, 0});
        const std::uint64_t now = m_env.clock.NowUs();
        if (fds.empty() || now >= deadline) break;
        // A second stop signal ends the wait.
        const timespec timeout = TimespecOfUs(deadline - now);
        const int ready = ppoll(fds.data(), fds.size(), &timeout, m_env.waitMask);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (!FlushOutputs(fds)) {
            code = kExitOutput;
            if (!m_stdoutFailed) break;
        }
    }
    if (code == kExitOk && m_outputError != 0) code = kExitOutput;
    TakePendingSignals();
    if (code == kExitOk && m_env.signals.stop != 0) code = kExitSignalBase + static_cast<int>(m_env.signals.stop);
    return code;
}

}  // namespace

int RunGatewayProgram(const std::vector<std::string>& args, GatewayEnvironment& env) {
    FdStreamBuf outBuffer(env.stdoutFd, &env.signals.stop);
    FdStreamBuf errBuffer(env.stderrFd, &env.signals.stop);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    err.setf(std::ios::unitbuf);

    GatewayOptions options;
    if (const int code = ParseGatewayOptions(args, options, err)) return code;
    int code = kExitOk;
    switch (options.action) {
        case GatewayOptions::Action::Help:
            WriteGatewayUsage(out);
            break;
        case GatewayOptions::Action::Version:
            WriteProgramVersion(out, kGatewayProgramName);
            break;
        case GatewayOptions::Action::ListPorts:
            code = env.listPorts ? env.listPorts(out) : kExitPort;
            break;
        case GatewayOptions::Action::Run:
            return GatewaySession(options, env, err).Run();
    }
    out << std::flush;
    if (!out.good() || !err.good()) {
        if (err.good()) err << Prefix() << "cannot write to standard output: " << StreamErrorText(out) << '\n';
        return kExitOutput;
    }
    return code;
}

}  // namespace vantrell
