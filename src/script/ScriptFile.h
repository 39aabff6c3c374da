// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer under the transmission pass: open a script for reading,
// read it, close it, and report every failure as a FileException whose
// cause picks one of a fixed set of messages.
//
// A script is a regular file of at most kMaxScriptBytes. Anything else that
// a path can name (a FIFO, /dev/zero, a socket, a disk) is refused before a
// byte of it is read, and the test is made on the file the descriptor
// holds, so a path swapped for a device after it was chosen is caught too.
// Standard input, for the command-line sender, may be any stream; it is
// held to the same bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vantrell {

// A datagram is at most 18 bytes, so a megabyte is room for any way of
// laying one out; a larger script is a mistake, or a device that never ends.
inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

class FileException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
        notRegularFile = 15,  // a FIFO, a device, a socket
        tooLarge = 16,        // more than kMaxScriptBytes
    };

    // fileType is the file's type bits (st_mode & S_IFMT) for
    // notRegularFile, which the message names; 0 otherwise.
    FileException(Cause cause, int osError, std::string strFileName = {}, unsigned fileType = 0);

    Cause GetCause() const { return m_cause; }
    int OsError() const { return m_osError; }
    unsigned FileType() const { return m_fileType; }
    const std::string& FileName() const { return m_strFileName; }

    // The same failure, naming the file: the core names none, its callers may.
    FileException Named(std::string strFileName) const {
        return FileException(m_cause, m_osError, std::move(strFileName), m_fileType);
    }

    // The message people see: the cause's text with the file's name, or
    // "an unnamed file" when it has none.
    const std::string& GetErrorMessage() const { return m_strMessage; }
    const char* what() const noexcept override { return m_strMessage.c_str(); }

    // The cause an errno value maps to.
    static Cause CauseFromErrno(int error);

private:
    Cause m_cause;
    int m_osError;
    unsigned m_fileType;
    std::string m_strFileName;
    std::string m_strMessage;
};

// A read of a stream that its stop check ended. Not a failure of the file:
// the caller asked for it.
class ReadInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "the read was interrupted"; }
};

class ScriptFile {
public:
    ScriptFile() = default;
    // Closes the file if it is still open, without reporting anything: this
    // runs when an exception is already on its way out.
    ~ScriptFile();

    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    // Opens an existing regular file for reading and asks others not to
    // write it meanwhile. Returns false on failure and remembers why; the
    // next Read then throws with that reason (a missing file reads as "not
    // found", a FIFO or a device as not a regular file, a file over the
    // bound as too large).
    bool Open(const std::string& strPath);

    // Reads from fd, which stays the caller's: a copy of it is taken and
    // closed by Close. Any kind of file is accepted (standard input is
    // often a pipe or a terminal); the bound still holds.
    bool OpenStream(int fd);

    // For a stream that may wait for data (a pipe, a terminal): asked at
    // least every 50 ms while a read waits; true ends the read with
    // ReadInterrupted.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    // Reads up to nCount bytes into buffer; returns how many, 0 at the end
    // of the file. Throws FileException when the system reports an error or
    // the file turns out longer than kMaxScriptBytes.
    std::size_t Read(void* buffer, std::size_t nCount) {
        if (nCount == 1 && m_next < m_end) {
            *static_cast<std::uint8_t*>(buffer) = m_buffer[m_next++];
            return 1;
        }
        return ReadSlow(buffer, nCount);
    }

    // Reads what is left of the file, up to its end.
    std::string ReadAll();

    // Releases the file. Throws FileException when the system reports an error.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }

private:
    bool Adopt(int fd, bool bRegular);
    void Fail(FileException::Cause cause, int error, unsigned fileType = 0);
    std::size_t ReadSlow(void* buffer, std::size_t nCount);
    void WaitUntilReadable() const;
    [[noreturn]] void Throw(int error) const;

    int m_fd = -1;
    bool m_bRegular = false;
    FileException::Cause m_openCause = FileException::none;
    int m_openError = 0;
    unsigned m_openFileType = 0;
    bool m_eof = false;
    std::size_t m_nTotal = 0;  // bytes taken from the file so far
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_next = 0;
    std::size_t m_end = 0;
    std::function<bool()> m_stopRequested;
};

// The whole script at strPath, read before anything of it is used, so that
// a script that cannot be read all the way is not half sent. Throws
// FileException.
std::string LoadScript(const std::string& strPath);

}  // namespace vantrell
