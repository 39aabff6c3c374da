// SPDX-License-Identifier: GPL-3.0-or-later
#include "UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "LinuxTty.h"

namespace vantrell {

namespace {

// Each round is lost only to another program that took or freed the lock
// in between; past a few such rounds the port is as good as busy.
constexpr int kRounds = 3;

const char kAfterWarning[] =
    ": programs that go by lock files alone, such as minicom, will not see that the port is in use";

enum class Found { Absent, Live, Stale, NoNumber, Unreadable };

struct Seen {
    Found found = Found::Absent;
    pid_t pid = 0;
    dev_t device = 0;
    ino_t inode = 0;
    int err = 0;
};

// "      1234\n", with any blanks around the digits; 0 for anything else.
pid_t ParsePid(const char* text, std::size_t size) {
    std::size_t i = 0;
    auto blank = [&](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (i < size && blank(text[i])) ++i;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (digits == 10) return 0;
        value = value * 10 + (text[i] - '0');
    }
    while (i < size && blank(text[i])) ++i;
    if (digits == 0 || i != size || value <= 0 || value > INT_MAX) return 0;
    return static_cast<pid_t>(value);
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

Seen Look(const std::string& path) {
    Seen seen;
    // O_NONBLOCK: something other than a file under that name must not
    // hang the open. O_NOFOLLOW: a symlink is no lock of anyone's.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        seen.err = errno;
        seen.found = seen.err == ENOENT ? Found::Absent : seen.err == ELOOP ? Found::NoNumber : Found::Unreadable;
        return seen;
    }
    struct stat info {};
    char text[32];
    ssize_t size = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            size = read(fd, text, sizeof text);
        } while (size < 0 && errno == EINTR);
        seen.err = size < 0 ? errno : 0;
    }
    close(fd);
    seen.device = info.st_dev;
    seen.inode = info.st_ino;
    if (size < 0 && seen.err != 0) {
        seen.found = Found::Unreadable;
        return seen;
    }
    seen.pid = size > 0 ? ParsePid(text, static_cast<std::size_t>(size)) : 0;
    if (seen.pid == 0) {
        seen.found = Found::NoNumber;
    } else {
        seen.found = Alive(seen.pid) ? Found::Live : Found::Stale;
    }
    return seen;
}

// Removes path while it is still the lock that was seen, so a lock another
// program made in the meantime survives. A file system may give a new file
// the number of one just removed, so the process number must match too.
// 0, or the errno.
int RemoveIfStill(const std::string& path, const Seen& seen) {
    const Seen now = Look(path);
    if (now.found == Found::Absent) return 0;
    if (now.device != seen.device || now.inode != seen.inode || now.pid != seen.pid) return 0;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
}

enum class Made { Ours, Exists, Failed };

Made Create(const std::string& lockDir, const std::string& path, struct stat& made, int& err) {
    std::string temp = lockDir + "/LTMP.XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return Made::Failed;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    err = written ? 0 : errno == 0 ? EIO : errno;
    // mkstemp makes it 0600; every other program must be able to read it.
    if (written && fchmod(fd, 0644) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    Made result = Made::Failed;
    if (err == 0) {
        if (link(temp.c_str(), path.c_str()) == 0) {
            result = lstat(path.c_str(), &made) == 0 ? Made::Ours : Made::Failed;
            if (result == Made::Failed) err = errno;
        } else {
            err = errno;
            result = err == EEXIST ? Made::Exists : Made::Failed;
        }
    }
    unlink(temp.c_str());
    return result;
}

SerialError Busy(std::string message, int err = 0) {
    return SerialError{SerialErrorKind::Busy, err, std::move(message)};
}

}  // namespace

UucpLock::~UucpLock() {
    Seen ours;
    ours.device = m_device;
    ours.inode = m_inode;
    ours.pid = getpid();
    RemoveIfStill(m_strPath, ours);
}

std::string UucpLock::NameFor(const std::string& devicePath) {
    static const std::string kDev = "/dev/";
    if (devicePath.compare(0, kDev.size(), kDev) != 0) {
        const std::size_t slash = devicePath.rfind('/');
        return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    std::string name = devicePath.substr(kDev.size());
    for (char& ch : name) {
        if (ch == '/') ch = '_';
    }
    return name;
}

UucpLock::Attempt UucpLock::Take(const std::string& lockDir, const std::vector<std::string>& names,
                                 const std::string& procRoot) {
    Attempt attempt;
    if (names.empty()) return attempt;
    struct stat dir {};
    if (stat(lockDir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        // No lock directory: this system keeps no UUCP locks.
        return attempt;
    }
    const std::string ours = lockDir + "/LCK.." + names.front();

    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& name : names) {
            const std::string path = lockDir + "/LCK.." + name;
            const Seen seen = Look(path);
            switch (seen.found) {
                case Found::Absent:
                    break;
                case Found::Live:
                    attempt.busy = Busy("held by " + DescribeProcess(procRoot, seen.pid) + ", whose lock file is " + path);
                    return attempt;
                case Found::NoNumber:
                    attempt.busy = Busy("its lock file " + path +
                                        " names no process: remove the file if no program is using the port");
                    return attempt;
                case Found::Unreadable:
                    attempt.busy = Busy("its lock file " + path + " cannot be read (" + std::strerror(seen.err) + ")",
                                        seen.err);
                    return attempt;
                case Found::Stale:
                    if (const int err = RemoveIfStill(path, seen); err != 0 && path == ours) {
                        attempt.warning = "cannot remove the stale lock file " + path + " of process " +
                                          std::to_string(seen.pid) + ", which is gone (" + std::strerror(err) + ")" +
                                          kAfterWarning;
                        return attempt;
                    }
                    break;
            }
        }

        struct stat made {};
        int err = 0;
        switch (Create(lockDir, ours, made, err)) {
            case Made::Ours:
                attempt.lock.reset(new UucpLock(ours, made.st_dev, made.st_ino));
                return attempt;
            case Made::Exists:
                continue;  // someone was quicker: look at theirs
            case Made::Failed:
                attempt.warning = "cannot create the lock file " + ours + " (" + std::strerror(err) + ")" + kAfterWarning;
                return attempt;
        }
    }
    attempt.busy = Busy("its lock file " + ours + " keeps changing hands");
    return attempt;
}

}  // namespace vantrell
