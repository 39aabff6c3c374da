// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualBus.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "VbusWire.h"

#ifndef VBUS_UART_LIBRARY
#error "VBUS_UART_LIBRARY must name the VirtualUart shared library"
#endif

namespace vantrell::e2e {

namespace fs = std::filesystem;

namespace {

// The exit status of a child whose namespace could not be set up; the
// reason travels back on a pipe.
constexpr int kSetupFailed = 222;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there now without blocking; false at end of file.
bool ReadAvailable(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // EAGAIN: nothing more for now. EIO on a pty master: no slave open.
        return errno == EAGAIN;
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child only: failures go back to the parent as text, then exit.
[[noreturn]] void SetupFail(int setupFd, const std::string& message) {
    const std::string line = "virtual bus: " + message;
    (void)!::write(setupFd, line.data(), line.size());
    _exit(kSetupFailed);
}

void Must(bool ok, int setupFd, const std::string& what) {
    if (!ok) SetupFail(setupFd, Errno(what));
}

void MakeFile(const std::string& path, const std::string& text, int setupFd) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Must(fd >= 0, setupFd, "create " + path);
    Must(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), setupFd, "write " + path);
    ::close(fd);
}

void BindNode(const std::string& from, const std::string& to, int setupFd) {
    MakeFile(to, "", setupFd);
    Must(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0, setupFd, "bind " + from);
}

void BindDir(const std::string& from, const std::string& to, int setupFd) {
    Must(::mkdir(to.c_str(), 0755) == 0, setupFd, "mkdir " + to);
    Must(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, setupFd, "bind " + from);
}

// In a child that has just entered a mount namespace of its own: makes every
// mount in it private, so that nothing mounted here reaches the machine's
// namespace (a copy of a shared mount would otherwise pass each new mount
// on to the original). False, with errno, when that cannot be done.
//
// In a chroot, / is a folder rather than a mount point, and the mount that
// holds it lies outside the chroot's view, where a path cannot name it;
// /tmp and /run are then on that very mount. So the child leaves the chroot
// for a moment, in this namespace only: a chroot into a folder below its
// working directory puts the working directory outside the root, from
// where ".." climbs to the namespace's real root. It makes the mounts
// private from there, and goes back into the chroot through a descriptor
// it kept open on it.
bool MakeMountsPrivate() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    if (errno != EINVAL) return false;
    const int chrootFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (chrootFd < 0) return false;
    bool ok = ::chdir("/") == 0 && ::chroot("dev") == 0;
    for (int depth = 0; ok && depth < 256; ++depth) {
        struct stat here {}, up {};
        ok = ::stat(".", &here) == 0 && ::stat("..", &up) == 0;
        if (ok && here.st_dev == up.st_dev && here.st_ino == up.st_ino) break;
        ok = ok && ::chdir("..") == 0;
    }
    ok = ok && ::chroot(".") == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const int saved = errno;
    // Back into the chroot whatever happened: the caller runs there.
    const bool back = ::fchdir(chrootFd) == 0 && ::chroot(".") == 0 && ::chdir("/") == 0;
    ::close(chrootFd);
    if (back) errno = saved;
    return ok && back;
}

}  // namespace

std::string CVirtualBus::Unavailable() {
    static const std::string reason = [] {
        if (::geteuid() != 0) return std::string("not root: the virtual bus needs mount namespaces");
        if (::access(VBUS_UART_LIBRARY, R_OK) != 0) return Errno(std::string("no ") + VBUS_UART_LIBRARY);
        int status = 0;
        pid_t pid = ::fork();
        if (pid < 0) return Errno("fork");
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0) _exit(1);
            if (!MakeMountsPrivate()) _exit(2);
            if (::mount("vbus", "/sys/class/tty", "tmpfs", MS_NOSUID, nullptr) != 0) _exit(3);
            _exit(0);
        }
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status)) return std::string("the mount namespace probe crashed");
        switch (WEXITSTATUS(status)) {
            case 0: return std::string();
            case 1: return std::string("unshare(CLONE_NEWNS) is not allowed here");
            case 2: return std::string("cannot make the mounts private in a new namespace");
            default: return std::string("cannot mount a tmpfs over /sys/class/tty");
        }
    }();
    return reason;
}

CVirtualBus::CVirtualBus(BusLayout layout) : m_layout(std::move(layout)) {
    std::string tmpl = (fs::temp_directory_path() / "vbus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error(Errno("mkdtemp"));
    m_strDir = tmpl;
    m_strLog = m_strDir + "/uart.log";
    // As on Debian: anyone may lock, and only remove their own locks.
    m_strLockDir = m_strDir + "/lock";
    if (::mkdir(m_strLockDir.c_str(), 0755) != 0 || ::chmod(m_strLockDir.c_str(), 01777) != 0) {
        throw std::runtime_error(Errno("mkdir " + m_strLockDir));
    }

    m_nMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_nMaster < 0 || ::grantpt(m_nMaster) != 0 || ::unlockpt(m_nMaster) != 0) {
        throw std::runtime_error(Errno("posix_openpt"));
    }
    ::fcntl(m_nMaster, F_SETFL, ::fcntl(m_nMaster, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (::ptsname_r(m_nMaster, name, sizeof name) != 0) throw std::runtime_error(Errno("ptsname"));
    m_strSlave = name;
    // Held open for the bus's life: the master reads EIO, not data, and the
    // pty's settings reset, whenever no slave is open.
    m_nSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (m_nSlave < 0 || ::fstat(m_nSlave, &st) != 0) throw std::runtime_error(Errno("open " + m_strSlave));
    m_device = st.st_rdev;
    // A UART nobody has touched runs at 9600 baud, as VirtualUart starts
    // it; the pty holds the same, so what a program puts back on close can
    // be compared with what the kernel held before.
    termios settings{};
    if (::tcgetattr(m_nSlave, &settings) != 0 || ::cfsetspeed(&settings, B9600) != 0 ||
        ::tcsetattr(m_nSlave, TCSANOW, &settings) != 0) {
        throw std::runtime_error(Errno("set up " + m_strSlave));
    }
}

termios CVirtualBus::DeviceSettings() const {
    termios settings{};
    if (::tcgetattr(m_nSlave, &settings) != 0) throw std::runtime_error(Errno("tcgetattr " + m_strSlave));
    return settings;
}

CVirtualBus::~CVirtualBus() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        Wait();
    }
    CloseFd(m_nSlave);
    CloseFd(m_nMaster);
    std::error_code ignored;
    fs::remove_all(m_strDir, ignored);
}

void CVirtualBus::Start(const BusRun& run) {
    if (m_pid > 0) throw std::logic_error("the bus is already running a program");
    if (run.argv.empty()) throw std::invalid_argument("nothing to run");
    ::unlink(m_strLog.c_str());
    m_result = BusResult{};

    int out[2], err[2], setup[2], wire[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(setup, O_CLOEXEC) != 0 ||
        ::pipe2(wire, O_CLOEXEC) != 0) {
        throw std::runtime_error(Errno("pipe"));
    }
    m_nWireRead = wire[0];
    m_nWireWrite = wire[1];
    ::fcntl(m_nWireWrite, F_SETFL, O_NONBLOCK);
    m_started = std::chrono::steady_clock::now();
    m_limit = run.limit;
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(Errno("fork"));
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::close(setup[0]);
        ::close(wire[1]);
        RunChild(run, -1, out[1], err[1], setup[1], true);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(setup[1]);
    m_pid = pid;
    m_nOut = out[0];
    m_nErr = err[0];
    m_nSetup = setup[0];
    ::fcntl(m_nOut, F_SETFL, O_NONBLOCK);
    ::fcntl(m_nErr, F_SETFL, O_NONBLOCK);
    m_bExited = false;
    m_pump = std::thread([this] { Pump(); });
}

void CVirtualBus::RunChild(const BusRun& run, int inFd, int outFd, int errFd, int setupFd, bool uart) {
    // A group of its own, so that a run past its limit is killed with
    // everything it started.
    ::setpgid(0, 0);
    if (inFd < 0) inFd = run.stdinFd >= 0 ? run.stdinFd : ::open("/dev/null", O_RDONLY);
    Must(inFd >= 0 && ::dup2(inFd, 0) == 0, setupFd, "stdin");
    Must(::dup2(run.stdoutFd >= 0 ? run.stdoutFd : outFd, 1) == 1, setupFd, "stdout");
    Must(::dup2(run.stderrFd >= 0 ? run.stderrFd : errFd, 2) == 2, setupFd, "stderr");
    // Closed last, once nothing more is opened that could take the number.
    const bool closeStream[3] = {run.stdinFd == BusRun::kClosedStream, run.stdoutFd == BusRun::kClosedStream,
                                 run.stderrFd == BusRun::kClosedStream};

    Must(::unshare(CLONE_NEWNS) == 0, setupFd, "unshare(CLONE_NEWNS)");
    Must(MakeMountsPrivate(), setupFd, "make the mounts private");

    // The new /dev is built aside, while the real nodes are still visible
    // to bind from, then moved over /dev in one step.
    const std::string dev = m_strDir + "/dev";
    ::mkdir(dev.c_str(), 0755);
    Must(::mount("vbus-dev", dev.c_str(), "tmpfs", MS_NOSUID, "mode=755") == 0, setupFd, "tmpfs for /dev");
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string from = std::string("/dev/") + node;
        if (::access(from.c_str(), F_OK) == 0) BindNode(from, dev + "/" + node, setupFd);
    }
    // The kernel finds a ptmx node's pseudo-terminals in the "pts" beside
    // the node it was opened by, not beside a bind mount of it, so ptmx is
    // the one in pts. The program sees the machine's pseudo-terminals (a
    // test may hand it one); a companion gets an instance of its own, whose
    // ptmx anyone may open, for its terminal.
    if (uart) {
        BindDir("/dev/pts", dev + "/pts", setupFd);
    } else {
        Must(::mkdir((dev + "/pts").c_str(), 0755) == 0, setupFd, "mkdir " + dev + "/pts");
        Must(::mount("vbus-pts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                     "newinstance,ptmxmode=0666,mode=0620") == 0,
             setupFd, "devpts for the companion");
    }
    Must(::symlink("pts/ptmx", (dev + "/ptmx").c_str()) == 0, setupFd, "symlink /dev/ptmx");
    if (::access("/dev/shm", F_OK) == 0) BindDir("/dev/shm", dev + "/shm", setupFd);
    Must(::symlink("/proc/self/fd", (dev + "/fd").c_str()) == 0, setupFd, "symlink /dev/fd");
    const char* streams[] = {"stdin", "stdout", "stderr"};
    for (int i = 0; i < 3; ++i) {
        const std::string target = "/proc/self/fd/" + std::to_string(i);
        Must(::symlink(target.c_str(), (dev + "/" + streams[i]).c_str()) == 0, setupFd, "symlink /dev/std*");
    }
    BindNode(m_strSlave, dev + "/" + m_layout.deviceName, setupFd);
    for (const std::string& name : m_layout.placeholders) BindNode("/dev/null", dev + "/" + name, setupFd);
    // Relative, as udev makes them: ../../ttyS0.
    for (const std::string& link : m_layout.links) {
        const fs::path where = fs::path("/dev") / link;
        const fs::path target = (fs::path("/dev") / m_layout.deviceName).lexically_relative(where.parent_path());
        std::error_code made;
        fs::create_directories(fs::path(dev) / fs::path(link).parent_path(), made);
        Must(!made && ::symlink(target.c_str(), (dev + "/" + link).c_str()) == 0, setupFd, "symlink " + where.string());
    }
    Must(::mount(dev.c_str(), "/dev", nullptr, MS_MOVE, nullptr) == 0, setupFd, "move the new /dev over /dev");

    const std::string sys = "/sys/class/tty";
    Must(::mount("vbus-sys", sys.c_str(), "tmpfs", MS_NOSUID, "mode=755") == 0, setupFd, "tmpfs for " + sys);
    auto addTty = [&](const std::string& name, const std::string& type, dev_t number) {
        Must(::mkdir((sys + "/" + name).c_str(), 0755) == 0, setupFd, "mkdir " + sys + "/" + name);
        if (!type.empty()) MakeFile(sys + "/" + name + "/type", type + "\n", setupFd);
        MakeFile(sys + "/" + name + "/dev", std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "\n",
                 setupFd);
    };
    addTty(m_layout.deviceName, m_layout.sysType, m_device);
    // Root in the namespace may write any file of the tmpfs; a read-only
    // bind of the file over itself refuses it as the kernel refuses a user.
    auto addAttribute = [&](const std::string& path, const std::string& value) {
        MakeFile(path, value + "\n", setupFd);
        if (m_layout.writableAttributes) return;
        Must(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                 ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
             setupFd, "make " + path + " read-only");
    };
    if (!m_layout.latencyTimer.empty()) {
        const std::string device = sys + "/" + m_layout.deviceName + "/device";
        Must(::mkdir(device.c_str(), 0755) == 0, setupFd, "mkdir " + device);
        addAttribute(device + "/latency_timer", m_layout.latencyTimer);
    }
    if (!m_layout.fifoTrigger.empty()) {
        addAttribute(sys + "/" + m_layout.deviceName + "/rx_trig_bytes", m_layout.fifoTrigger);
    }
    if (!m_layout.consoleAttribute.empty()) {
        MakeFile(sys + "/" + m_layout.deviceName + "/console", m_layout.consoleAttribute + "\n", setupFd);
    }
    // The numbers the 8250 driver gives its placeholders: ttyS1 is 4:65.
    unsigned int placeholderMinor = 65;
    for (const std::string& name : m_layout.placeholders) addTty(name, "0", makedev(4, placeholderMinor++));
    Must(::mkdir((sys + "/console").c_str(), 0755) == 0, setupFd, "mkdir " + sys + "/console");
    MakeFile(sys + "/console/active", m_layout.activeConsoles + "\n", setupFd);

    // Lock files stay among the bus's own; /var/lock links to /run/lock.
    Must(::mount(m_strLockDir.c_str(), "/run/lock", nullptr, MS_BIND, nullptr) == 0, setupFd,
         "bind the bus's lock directory over /run/lock");

    if (run.uid != 0) {
        const passwd* user = ::getpwuid(run.uid);
        Must(user != nullptr, setupFd, "look up user " + std::to_string(run.uid));
        const gid_t gid = user->pw_gid;
        Must(::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                 ::setresuid(run.uid, run.uid, run.uid) == 0,
             setupFd, "become user " + std::to_string(run.uid));
    }
    if (uart) {
        std::string preload = VBUS_UART_LIBRARY;
        if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0') {
            preload += std::string(":") + existing;
        }
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        // An AddressSanitizer build insists on its runtime being the first
        // library loaded; the preload comes first by design.
        std::string asan = "verify_asan_link_order=0";
        if (const char* existing = std::getenv("ASAN_OPTIONS"); existing != nullptr && *existing != '\0') {
            asan = std::string(existing) + ":" + asan;
        }
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        const std::string device = std::to_string(major(m_device)) + ":" + std::to_string(minor(m_device));
        ::setenv("VBUS_DEVICE", device.c_str(), 1);
        ::setenv("VBUS_TTY_SYS", ("/sys/class/tty/" + m_layout.deviceName).c_str(), 1);
        ::setenv("VBUS_LOG", m_strLog.c_str(), 1);
        // dup2 leaves the copy open across exec.
        Must(::dup2(m_nWireRead, kVbusRxFd) == kVbusRxFd, setupFd, "the wire's pipe");
        ::setenv("VBUS_RX_FD", std::to_string(kVbusRxFd).c_str(), 1);
    }
    for (const std::string& entry : run.env) ::putenv(const_cast<char*>(entry.c_str()));

    // A companion may be a user who cannot enter the bus's directory.
    const std::string cwd = !run.cwd.empty() ? run.cwd : uart ? m_strDir : "/";
    Must(::chdir(cwd.c_str()) == 0, setupFd, "chdir " + cwd);

    std::vector<char*> argv;
    for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
        if (closeStream[fd]) ::close(fd);
    }
    ::execvp(argv[0], argv.data());
    SetupFail(setupFd, Errno("exec " + run.argv[0]));
}

void CVirtualBus::Pump() {
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    bool outOpen = true, errOpen = true;
    int status = 0;
    for (;;) {
        pollfd fds[4] = {{m_nMaster, POLLIN, 0}, {outOpen ? m_nOut : -1, POLLIN, 0}, {errOpen ? m_nErr : -1, POLLIN, 0},
                         {pidFd, POLLIN, 0}};
        const auto elapsed = std::chrono::steady_clock::now() - m_started;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_limit - elapsed).count();
        if (left <= 0) {
            m_result.timedOut = true;
            ::kill(-m_pid, SIGKILL);
        }
        // Without a pidfd the exit is noticed by polling at a short period.
        const int timeout = pidFd >= 0 ? static_cast<int>(std::min<long long>(std::max<long long>(left, 0), 1000)) : 10;
        ::poll(fds, 4, timeout);
        ReadAvailable(m_nMaster, m_result.wire);
        if (outOpen) outOpen = ReadAvailable(m_nOut, m_result.out);
        if (errOpen) errOpen = ReadAvailable(m_nErr, m_result.err);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == m_pid) {
            break;
        }
    }
    m_result.wall = std::chrono::steady_clock::now() - m_started;
    // Whatever the program left behind in its group goes with it. The
    // program is not reaped yet, so its id still names only its group.
    ::kill(-m_pid, SIGKILL);
    rusage usage{};
    ::wait4(m_pid, &status, 0, &usage);
    m_result.maxRssKb = usage.ru_maxrss;
    m_bExited = true;
    ReadAvailable(m_nMaster, m_result.wire);
    ReadAvailable(m_nOut, m_result.out);
    ReadAvailable(m_nErr, m_result.err);
    if (pidFd >= 0) ::close(pidFd);
    if (WIFEXITED(status)) {
        m_result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_result.signal = WTERMSIG(status);
    }
}

bool CVirtualBus::Running() { return m_pid > 0 && !m_bExited; }

void CVirtualBus::Signal(int sig) {
    if (Running()) ::kill(m_pid, sig);
}

std::string CVirtualBus::LogSoFar() const { return ReadFile(m_strLog); }

std::unique_ptr<CBusCompanion> CVirtualBus::Spawn(const BusRun& run) {
    if (run.argv.empty()) throw std::invalid_argument("nothing to run");
    static int s_nCompanions = 0;
    const std::string outPath = m_strDir + "/companion" + std::to_string(++s_nCompanions) + ".out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in[2];
    if (out < 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(Errno("companion output"));
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(Errno("fork"));
    if (pid == 0) {
        ::close(in[1]);
        RunChild(run, in[0], out, out, out, false);
    }
    ::close(in[0]);
    ::close(out);
    // The parent sets the group too, so a Stop that comes at once finds it.
    ::setpgid(pid, pid);
    return std::make_unique<CBusCompanion>(pid, in[1], outPath);
}

CBusCompanion::CBusCompanion(pid_t pid, int stdinFd, std::string outPath)
    : m_pid(pid), m_nStdin(stdinFd), m_strOut(std::move(outPath)) {}

CBusCompanion::~CBusCompanion() {
    Stop();
    CloseFd(m_nStdin);
}

bool CBusCompanion::Reap(int waitMs) {
    if (m_bReaped) return true;
    if (waitMs < 0) {
        m_bReaped = ::waitpid(m_pid, &m_nStatus, 0) == m_pid;
        return m_bReaped;
    }
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidFd >= 0) {
        pollfd ready{pidFd, POLLIN, 0};
        ::poll(&ready, 1, waitMs);
        ::close(pidFd);
    }
    if (::waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid) m_bReaped = true;
    return m_bReaped;
}

bool CBusCompanion::Running() { return !Reap(0); }

int CBusCompanion::Wait(std::chrono::milliseconds limit) {
    if (!Reap(static_cast<int>(limit.count()))) {
        Stop();
        return -1;
    }
    // Whatever it left behind in its group goes with it.
    ::kill(-m_pid, SIGKILL);
    return WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : -1;
}

void CBusCompanion::Stop() {
    if (m_bReaped) return;
    // At once: `script` gives its program two seconds after a SIGTERM, and
    // a companion has nothing to save.
    ::kill(-m_pid, SIGKILL);
    Reap(-1);
}

std::string CBusCompanion::Output() const { return ReadFile(m_strOut); }

void CVirtualBus::SendRecords(const void* records, std::size_t size) {
    if (m_pid <= 0 || m_nWireWrite < 0) throw std::logic_error("no program runs to hear what is injected");
    const char* bytes = static_cast<const char*>(records);
    while (size > 0) {
        const ssize_t n = ::write(m_nWireWrite, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw std::runtime_error(errno == EAGAIN ? "the program does not take in what is injected"
                                                     : Errno("injecting"));
        }
    }
}

void CVirtualBus::Inject(const std::vector<SeaTalkChar>& chars, unsigned gapBits) {
    std::vector<VbusRecord> records;
    for (const SeaTalkChar& ch : chars) {
        if (!records.empty() && gapBits > 0) records.push_back({kVbusIdle, 0, 0, 0, gapBits});
        records.push_back({kVbusChar, ch.value, static_cast<std::uint8_t>(ch.command ? 1 : 0), 0, 0});
    }
    SendRecords(records.data(), records.size() * sizeof(VbusRecord));
}

void CVirtualBus::InjectFramingError(std::uint8_t value, bool ninth) {
    const VbusRecord record{kVbusFramingError, value, static_cast<std::uint8_t>(ninth ? 1 : 0), 0, 0};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::InjectBreak(unsigned lowBits) {
    const VbusRecord record{kVbusBreak, 0, 0, 0, lowBits};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::InjectRecords(const std::vector<VbusRecord>& records) {
    SendRecords(records.data(), records.size() * sizeof(VbusRecord));
}

void CVirtualBus::InjectOverrun(SeaTalkChar ch) {
    const VbusRecord record{kVbusOverrun, ch.value, static_cast<std::uint8_t>(ch.command ? 1 : 0), 0, 0};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::InjectIdle(unsigned bits) {
    const VbusRecord record{kVbusIdle, 0, 0, 0, bits};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::InjectAfterRead() {
    const VbusRecord record{kVbusAfterRead, 0, 0, 0, 0};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::Unplug() {
    const VbusRecord record{kVbusUnplug, 0, 0, 0, 0};
    SendRecords(&record, sizeof record);
}

void CVirtualBus::Plug() {
    const VbusRecord record{kVbusPlug, 0, 0, 0, 0};
    SendRecords(&record, sizeof record);
}

bool CVirtualBus::SetLink(const std::string& link, bool present) {
    if (m_pid <= 0) throw std::logic_error("no program runs to see the link change");
    const std::string ns = "/proc/" + std::to_string(m_pid) + "/ns/mnt";
    const fs::path where = fs::path("/dev") / link;
    const fs::path target = (fs::path("/dev") / m_layout.deviceName).lexically_relative(where.parent_path());
    // A child of its own enters the namespace: setns needs a process with
    // one thread, and the test keeps its own view of /dev.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0) _exit(1);
        if (!present) _exit(::unlink(where.c_str()) == 0 ? 0 : 1);
        std::error_code made;
        fs::create_directories(where.parent_path(), made);
        _exit(!made && ::symlink(target.c_str(), where.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

BusResult CVirtualBus::Wait() {
    if (m_pid <= 0) throw std::logic_error("no program was started");
    m_pump.join();
    std::string setup;
    ::fcntl(m_nSetup, F_SETFL, O_NONBLOCK);
    ReadAvailable(m_nSetup, setup);
    if (m_result.exitCode == kSetupFailed && !setup.empty()) m_result.setupError = setup;
    CloseFd(m_nOut);
    CloseFd(m_nErr);
    CloseFd(m_nSetup);
    CloseFd(m_nWireRead);
    CloseFd(m_nWireWrite);
    m_pid = -1;
    m_result.log = ReadFile(m_strLog);
    return std::move(m_result);
}

}  // namespace vantrell::e2e
