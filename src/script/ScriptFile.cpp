// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrell {

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

const char* MessageFormat(FileException::Cause cause) {
    switch (cause) {
        case FileException::none:
        case FileException::genericException: return "An unknown error occurred while accessing %1.";
        case FileException::fileNotFound: return "%1 was not found.";
        case FileException::badPath: return "%1 contains an invalid path.";
        case FileException::tooManyOpenFiles: return "%1 could not be opened because there are too many open files.";
        case FileException::accessDenied: return "Access to %1 was denied.";
        case FileException::invalidFile: return "An invalid file handle was associated with %1.";
        case FileException::removeCurrentDir: return "%1 could not be removed because it is the current directory.";
        case FileException::directoryFull: return "%1 could not be created because the directory is full.";
        case FileException::badSeek: return "Seek failed on %1";
        case FileException::hardIO: return "A hardware I/O error was reported while accessing %1.";
        case FileException::sharingViolation: return "A sharing violation occurred while accessing %1.";
        case FileException::lockViolation: return "A locking violation occurred while accessing %1.";
        case FileException::diskFull: return "Disk full while accessing %1.";
        case FileException::endOfFile: return "An attempt was made to access %1 past its end.";
        case FileException::notRegularFile: return "%1 is %2, not a regular file.";
        case FileException::tooLarge: return "%1 is too large for a script (more than 1 MiB).";
    }
    return "An unknown error occurred while accessing %1.";
}

const char* FileKind(unsigned fileType) {
    switch (fileType) {
        case S_IFIFO: return "a named pipe (FIFO)";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFDIR: return "a directory";
        default: return "something else";
    }
}

void Substitute(std::string& text, const char* marker, const std::string& value) {
    const std::size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, 2, value);
}

// How long a read of a stream waits before it asks again whether to stop.
constexpr int kStopPollMs = 50;

}  // namespace

FileException::FileException(Cause cause, int osError, std::string strFileName, unsigned fileType)
    : m_cause(cause), m_osError(osError), m_fileType(fileType), m_strFileName(std::move(strFileName)) {
    m_strMessage = MessageFormat(cause);
    Substitute(m_strMessage, "%1", m_strFileName.empty() ? "an unnamed file" : m_strFileName);
    Substitute(m_strMessage, "%2", FileKind(fileType));
}

FileException::Cause FileException::CauseFromErrno(int error) {
    switch (error) {
        case 0: return none;
        case ENOENT: return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL: return badPath;
        case EMFILE:
        case ENFILE: return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return accessDenied;
        case EBADF: return invalidFile;
        case EIO:
        case ENXIO:
        case ENODEV: return hardIO;
        case EBUSY:
        case ETXTBSY:
        case EWOULDBLOCK: return sharingViolation;
        case ENOLCK:
        case EDEADLK: return lockViolation;
        case ENOSPC:
        case EDQUOT: return diskFull;
        case ESPIPE: return badSeek;
        default: return genericException;
    }
}

ScriptFile::~ScriptFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void ScriptFile::Fail(FileException::Cause cause, int error, unsigned fileType) {
    m_openCause = cause;
    m_openError = error;
    m_openFileType = fileType;
}

bool ScriptFile::Open(const std::string& strPath) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    Fail(FileException::none, 0);

    // O_PATH reaches the file without calling its driver: a device named
    // as a script is never really opened, since opening some has effects of
    // its own (a watchdog starts counting, a tape rewinds).
    const int pathFd = ::open(strPath.c_str(), O_PATH | O_CLOEXEC);
    if (pathFd < 0) {
        Fail(FileException::CauseFromErrno(errno), errno);
        return false;
    }
    struct stat info {};
    if (::fstat(pathFd, &info) != 0) {
        Fail(FileException::CauseFromErrno(errno), errno);
    } else if (S_ISDIR(info.st_mode)) {
        Fail(FileException::accessDenied, EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        Fail(FileException::notRegularFile, 0, info.st_mode & S_IFMT);
    }
    if (m_openCause != FileException::none) {
        ::close(pathFd);
        return false;
    }

    // Reopened through that descriptor, so that what is read is the file
    // just looked at, whatever the path names by now. Without /proc the
    // path it is; Adopt looks at the file again, on the descriptor it reads.
    // Non-blocking so that nothing can hang the open; the flag comes off
    // again before anything is read.
    const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(("/proc/self/fd/" + std::to_string(pathFd)).c_str(), flags);
    if (fd < 0 && errno == ENOENT) fd = ::open(strPath.c_str(), flags);
    const int openError = errno;
    ::close(pathFd);
    if (fd < 0) {
        Fail(FileException::CauseFromErrno(openError), openError);
        return false;
    }
    return Adopt(fd, true);
}

bool ScriptFile::OpenStream(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    Fail(FileException::none, 0);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        Fail(FileException::CauseFromErrno(errno), errno);
        return false;
    }
    return Adopt(copy, false);
}

bool ScriptFile::Adopt(int fd, bool bRegularOnly) {
    m_eof = false;
    m_nTotal = 0;
    m_next = m_end = 0;

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(FileException::CauseFromErrno(errno), errno);
    } else if (S_ISDIR(info.st_mode)) {
        Fail(FileException::accessDenied, EISDIR);
    } else if (bRegularOnly && !S_ISREG(info.st_mode)) {
        Fail(FileException::notRegularFile, 0, info.st_mode & S_IFMT);
    } else if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxScriptBytes) {
        Fail(FileException::tooLarge, 0);
    } else if (bRegularOnly && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Someone holds the script for writing; reading it now could send
        // half an edit.
        Fail(FileException::CauseFromErrno(errno), errno);
    } else if (bRegularOnly && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        Fail(FileException::CauseFromErrno(errno), errno);
    }
    if (m_openCause != FileException::none) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_bRegular = S_ISREG(info.st_mode);
    return true;
}

void ScriptFile::WaitUntilReadable() const {
    // A regular file is always ready; a pipe or a terminal may keep a read
    // waiting for as long as its writer likes.
    if (m_bRegular) return;
    for (;;) {
        if (m_stopRequested && m_stopRequested()) throw ReadInterrupted();
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, m_stopRequested ? kStopPollMs : -1);
        if (polled > 0) return;  // data, the end, or an error the read will report
        if (polled < 0 && errno != EINTR) return;
    }
}

std::size_t ScriptFile::ReadSlow(void* buffer, std::size_t nCount) {
    if (m_fd < 0) {
        if (m_openCause != FileException::none)
            throw FileException(m_openCause, m_openError, {}, m_openFileType);
        Throw(EBADF);
    }

    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t copied = 0;
    while (copied < nCount) {
        if (m_next == m_end) {
            if (m_eof) break;
            if (m_buffer.empty()) m_buffer.resize(kReadAhead);
            WaitUntilReadable();
            const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) Throw(errno);
            if (got == 0) {
                m_eof = true;
                break;
            }
            // Counted as it comes in, so that a file growing while it is
            // read, or a stream without end, stops at the bound.
            m_nTotal += static_cast<std::size_t>(got);
            if (m_nTotal > kMaxScriptBytes) throw FileException(FileException::tooLarge, 0);
            m_next = 0;
            m_end = static_cast<std::size_t>(got);
        }
        const std::size_t chunk = std::min(nCount - copied, m_end - m_next);
        std::memcpy(out + copied, m_buffer.data() + m_next, chunk);
        m_next += chunk;
        copied += chunk;
    }
    return copied;
}

std::string ScriptFile::ReadAll() {
    std::string text;
    char block[16 * 1024];
    for (std::size_t got; (got = Read(block, sizeof block)) != 0;) text.append(block, got);
    return text;
}

void ScriptFile::Close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    m_next = m_end = 0;
    if (::close(fd) != 0 && errno != EINTR) Throw(errno);
}

void ScriptFile::Throw(int error) const {
    throw FileException(FileException::CauseFromErrno(error), error);
}

std::string LoadScript(const std::string& strPath) {
    ScriptFile file;
    file.Open(strPath);  // a failed open surfaces as the first read's exception
    std::string text = file.ReadAll();
    file.Close();
    return text;
}

}  // namespace vantrell
