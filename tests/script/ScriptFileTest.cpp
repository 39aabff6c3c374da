// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Pipe.h"
#include "ScriptFiles.h"

namespace vantrell {
namespace {

TEST(FileException, MessagesByCause) {
    const char* const messages[] = {
        "An unknown error occurred while accessing an unnamed file.",
        "an unnamed file was not found.",
        "an unnamed file contains an invalid path.",
        "an unnamed file could not be opened because there are too many open files.",
        "Access to an unnamed file was denied.",
        "An invalid file handle was associated with an unnamed file.",
        "an unnamed file could not be removed because it is the current directory.",
        "an unnamed file could not be created because the directory is full.",
        "Seek failed on an unnamed file",
        "A hardware I/O error was reported while accessing an unnamed file.",
        "A sharing violation occurred while accessing an unnamed file.",
        "A locking violation occurred while accessing an unnamed file.",
        "Disk full while accessing an unnamed file.",
        "An attempt was made to access an unnamed file past its end.",
        "an unnamed file is something else, not a regular file.",
        "an unnamed file is too large for a script (more than 1 MiB).",
    };
    for (int cause = 1; cause <= 16; ++cause) {
        EXPECT_STREQ(FileException(static_cast<FileException::Cause>(cause), 0).what(), messages[cause - 1])
            << "cause " << cause;
    }
    EXPECT_EQ(FileException(FileException::fileNotFound, ENOENT, "/x/y.ray").GetErrorMessage(),
              "/x/y.ray was not found.");
    const FileException fifo(FileException::notRegularFile, 0, {}, S_IFIFO);
    EXPECT_STREQ(fifo.what(), "an unnamed file is a named pipe (FIFO), not a regular file.");
    EXPECT_EQ(fifo.Named("/x/p").GetErrorMessage(), "/x/p is a named pipe (FIFO), not a regular file.")
        << "naming the file keeps the rest of the failure";
}

TEST(ScriptFile, ReadsEveryByteOneAtATime) {
    ScriptFiles files;
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    ScriptFile file;
    ASSERT_TRUE(file.Open(files.Write("big.ray", content)));
    std::string read;
    char ch;
    while (file.Read(&ch, 1) == 1) read.push_back(ch);
    EXPECT_EQ(read, content) << "read-ahead must hand back every byte once, in order";
    EXPECT_EQ(file.Read(&ch, 1), 0u) << "the end stays the end";
    file.Close();
}

// What the pass sees from a script it could not open: the first read fails
// with a cause that says why.
TEST(ScriptFile, FailedOpenReportsItsReasonOnTheFirstRead) {
    ScriptFiles files;
    const std::string locked = files.Write("locked.ray", "86");
    ::chmod(locked.c_str(), 0);
    const std::string notDir = files.Write("plain", "86") + "/inside.ray";

    struct Case {
        const char* what;
        std::string path;
        FileException::Cause cause;
        const char* message;
    } const cases[] = {
        {"absent", files.Path("gone.ray"), FileException::fileNotFound, "an unnamed file was not found."},
        {"a directory", files.Path(""), FileException::accessDenied, "Access to an unnamed file was denied."},
        {"no permission", locked, FileException::accessDenied, "Access to an unnamed file was denied."},
        {"bad path", notDir, FileException::badPath, "an unnamed file contains an invalid path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cause == FileException::accessDenied && c.path == locked && ::geteuid() == 0) {
            continue;  // root reads anything
        }
        ScriptFile file;
        EXPECT_FALSE(file.Open(c.path));
        char ch;
        try {
            file.Read(&ch, 1);
            ADD_FAILURE() << "read did not throw";
        } catch (const FileException& e) {
            EXPECT_EQ(e.GetCause(), c.cause);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Anything a path can name but a regular file is refused at the open, on
// what the descriptor holds, before a byte of it is read; so is a file over
// the bound, whatever its content (a sparse one holds nothing but its size).
TEST(ScriptFile, OnlyARegularFileWithinTheBoundOpens) {
    ScriptFiles files;
    const std::string fifo = files.Path("pipe.ray");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = files.Path("socket.ray");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string sparse = files.Write("sparse.ray", "");
    ASSERT_EQ(::truncate(sparse.c_str(), 200L * 1024 * 1024), 0);
    const std::string atBound = files.Write("at-bound.ray", std::string(kMaxScriptBytes, ' '));
    const std::string overBound = files.Write("over-bound.ray", std::string(kMaxScriptBytes + 1, ' '));

    struct Case {
        const char* what;
        std::string path;
        FileException::Cause cause;  // none: it opens and reads to its end
        const char* message;
    } const cases[] = {
        {"a FIFO without a writer", fifo, FileException::notRegularFile,
         "an unnamed file is a named pipe (FIFO), not a regular file."},
        {"a character device", "/dev/zero", FileException::notRegularFile,
         "an unnamed file is a character device, not a regular file."},
        {"a socket", socketPath, FileException::notRegularFile, "an unnamed file is a socket, not a regular file."},
        {"a sparse file of 200 MB", sparse, FileException::tooLarge,
         "an unnamed file is too large for a script (more than 1 MiB)."},
        {"one byte over the bound", overBound, FileException::tooLarge,
         "an unnamed file is too large for a script (more than 1 MiB)."},
        {"exactly at the bound", atBound, FileException::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFile file;
        EXPECT_EQ(file.Open(c.path), c.cause == FileException::none);
        try {
            EXPECT_EQ(file.ReadAll().size(), kMaxScriptBytes);
            EXPECT_EQ(c.cause, FileException::none) << "read without an exception";
        } catch (const FileException& e) {
            EXPECT_EQ(e.GetCause(), c.cause);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    ::close(listener);
}

// The size at the open is only what the file held then.
TEST(ScriptFile, AFileThatGrowsPastTheBoundWhileReadIsRefused) {
    ScriptFiles files;
    const std::string path = files.Write("growing.ray", std::string(kMaxScriptBytes - 10, ' '));
    ScriptFile file;
    ASSERT_TRUE(file.Open(path));
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, '1');
    try {
        file.ReadAll();
        FAIL() << "no exception";
    } catch (const FileException& e) {
        EXPECT_EQ(e.GetCause(), FileException::tooLarge);
    }
}

// Standard input may be a pipe; it is read to its end, within the bound,
// and a stop asked for while it waits for data ends the read.
TEST(ScriptFile, AStreamIsReadToItsEndWithinTheBoundAndStopsWhenAsked) {
    {
        Pipe pipe;
        pipe.Write("86 21 01 FE");
        pipe.CloseWriter();
        ScriptFile file;
        ASSERT_TRUE(file.OpenStream(pipe.Reader()));
        EXPECT_EQ(file.ReadAll(), "86 21 01 FE");
        file.Close();
        EXPECT_NE(::fcntl(pipe.Reader(), F_GETFD), -1) << "the caller's descriptor stays open";
    }
    {
        ScriptFile file;
        const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(file.OpenStream(zero));
        ::close(zero);
        EXPECT_THROW(file.ReadAll(), FileException) << "an endless stream ends at the bound";
    }
    {
        Pipe pipe;  // a writer that never writes
        ScriptFile file;
        ASSERT_TRUE(file.OpenStream(pipe.Reader()));
        file.SetStopCheck([] { return true; });
        EXPECT_THROW(file.ReadAll(), ReadInterrupted);
    }
}

}  // namespace
}  // namespace vantrell
