// SPDX-License-Identifier: GPL-3.0-or-later
// UUCP lock files in a lock directory of the test's own: what counts as
// busy, what is stale, what ours looks like, and that only ours is removed.
#include "UucpLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::HasSubstr;

// Formats a process number the way HDB lock files hold it: right-aligned in ten columns and ended
// by a newline. For example, 4321 becomes six spaces, then "4321\n". The 16-byte buffer holds even
// a sign plus ten digits, the newline and the terminator.
std::string HdbPid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The number of a process that has exited and been reaped.
pid_t DeadPid() {
    // The child exits at once, and waitpid reaps it. After that the returned number names no
    // process, not even a zombie, so a lock file holding it counts as stale.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Each test gets a fresh lock directory under /tmp. Tests never touch a real system lock
// directory, and TearDown deletes everything left in it.
class UucpLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so on success the pattern itself holds the created
        // path. The ASSERT stops the test before m_dir is used if creation failed.
        char pattern[] = "/tmp/vantrell-uucp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // This uses the error_code overload, so a failed cleanup cannot throw out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Lock files are named "LCK.." plus the device name. For example, "ttyS0" becomes
    // m_dir/LCK..ttyS0.
    std::string LockFile(const std::string& name) const { return (m_dir / ("LCK.." + name)).string(); }
    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of the statement, so the whole
        // file exists before Take reads it. Binary mode keeps the bytes exactly as given.
        std::ofstream(LockFile(name), std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // Copies the whole file. A missing file gives an empty string.
        text << in.rdbuf();
        return text.str();
    }
    // Uses the real /proc, so whether a holder is alive depends on the processes actually running.
    UucpLock::Attempt Take(std::vector<std::string> names = {"ttyS0"}) const {
        return UucpLock::Take(m_dir.string(), names, "/proc");
    }
    // Every file in the directory: nothing of ours, temporary files
    // included, may be left behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        // Sorting makes the comparison independent of the order in which the directory lists its
        // entries.
        for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

TEST_F(UucpLockTest, OursHoldsOurNumberInHdbFormatUntilReleased) {
    UucpLock::Attempt attempt = Take();
    ASSERT_TRUE(attempt.lock) << attempt.busy.message << attempt.warning;
    EXPECT_FALSE(attempt.busy);
    EXPECT_EQ(attempt.warning, "");
    EXPECT_EQ(attempt.lock->Path(), LockFile("ttyS0"));
    EXPECT_EQ(Read(LockFile("ttyS0")), HdbPid(getpid()));
    struct stat info {};
    ASSERT_EQ(stat(LockFile("ttyS0").c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "other programs must be able to read it";
    EXPECT_EQ(Files(), std::vector<std::string>{"LCK..ttyS0"});

    // Destroying the lock must delete its file and leave no temporary file behind.
    attempt.lock.reset();
    EXPECT_TRUE(Files().empty());
}

TEST_F(UucpLockTest, WhatAnotherLockFileMeans) {
    // The parent outlives the test, so its number always names a live process owned by someone
    // else.
    const pid_t parent = getppid();
    struct Case {
        const char* what;
        std::string content;
        bool busy;
        const char* message;  // part of the busy message
    } const cases[] = {
        {"a live process, HDB format", HdbPid(parent), true, "held by process "},
        {"a live process, without the padding", std::to_string(parent), true, "held by process "},
        {"a process that is gone", HdbPid(DeadPid()), false, ""},
        {"empty: a lock being written", "", true, "names no process"},
        {"not a number", "minicom\n", true, "names no process"},
        {"a number with something after it", "  1234x\n", true, "names no process"},
        {"zero", HdbPid(0), true, "names no process"},
        {"a negative number", "-1\n", true, "names no process"},
        {"more digits than a pid has", "12345678901\n", true, "names no process"},
    };
    // Each case starts from an empty directory. Only a number naming a process that is gone counts
    // as stale, and then our lock replaces the file. Anything that cannot be read as a process
    // number (empty, text, zero, negative or too long) counts as busy, and the file must stay
    // byte-for-byte as written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("ttyS0", c.content);
        UucpLock::Attempt attempt = Take();
        EXPECT_EQ(static_cast<bool>(attempt.busy), c.busy) << attempt.busy.message;
        EXPECT_EQ(attempt.busy.kind, c.busy ? SerialErrorKind::Busy : SerialErrorKind::None);
        EXPECT_EQ(static_cast<bool>(attempt.lock), !c.busy);
        if (c.busy) {
            EXPECT_THAT(attempt.busy.message, HasSubstr(c.message));
            EXPECT_THAT(attempt.busy.message, HasSubstr(LockFile("ttyS0")));
            EXPECT_EQ(Read(LockFile("ttyS0")), c.content) << "another program's lock was touched";
        } else {
            EXPECT_EQ(Read(LockFile("ttyS0")), HdbPid(getpid())) << "the stale lock was not replaced by ours";
        }
        // Releases our lock if we got one, then removes whatever file remains so the next case
        // starts clean. When we held the lock, the remove simply finds no file.
        attempt.lock.reset();
        std::remove(LockFile("ttyS0").c_str());
    }
}

// By its whole name: the kernel keeps only 15 characters of it. The
// holder's /proc entry is one of the test's own, so that what is read does
// not depend on how this test runs (under qemu-user the kernel names every
// process after the emulator).
TEST_F(UucpLockTest, TheHolderIsNamedByItsWholeProcessName) {
    // Builds a /proc entry for the holder inside the test directory: comm as the kernel writes it,
    // and cmdline as NUL-separated arguments. The "s" literals keep the embedded NULs. The
    // expected names show the rules. A 15-character comm is replaced by the base name of the first
    // argument only when that name starts with it. A shorter comm is kept as is. Control bytes
    // appear escaped.
    struct Case {
        const char* what;
        std::string comm;
        std::string cmdline;
        const char* named;
    };
    const Case cases[] = {
        {"cut by the kernel", "vantrell-gatewa\n", "/usr/bin/vantrell-gateway\0-p\0"s,
         "(vantrell-gateway)"},
        {"cut, first argument another program", "vantrell-gatewa\n", "python3\0x\0"s,
         "(vantrell-gatewa)"},
        {"short name, first argument longer", "tio\n", "tio-wrapper\0"s, "(tio)"},
        {"escape sequences in the name", "\x1b[2Jgone\n", "", "(\\x1b[2Jgone)"},
    };
    const pid_t holder = getppid();
    const fs::path process = m_dir / "proc" / std::to_string(holder);
    fs::create_directories(process);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each ofstream truncates, so both files hold only this case's contents.
        std::ofstream(process / "comm", std::ios::binary) << c.comm;
        std::ofstream(process / "cmdline", std::ios::binary) << c.cmdline;
        Write("ttyS0", HdbPid(holder));
        const UucpLock::Attempt attempt = UucpLock::Take(m_dir.string(), {"ttyS0"}, (m_dir / "proc").string());
        EXPECT_THAT(attempt.busy.message,
                    HasSubstr("held by process " + std::to_string(holder) + " " + c.named));
    }
}

// The second name's lock is held by a live process, so the whole attempt is busy and no lock for
// the first name is created.
TEST_F(UucpLockTest, EveryNameIsCheckedButOnlyTheFirstIsTaken) {
    Write("serial_by-id_usb-FTDI", HdbPid(getppid()));
    EXPECT_TRUE(Take({"ttyUSB0", "serial_by-id_usb-FTDI"}).busy);
    EXPECT_EQ(Files(), std::vector<std::string>{"LCK..serial_by-id_usb-FTDI"});

    // Once the other name's lock is stale, only the first name is locked, and the stale file for
    // the second name is left untouched.
    Write("serial_by-id_usb-FTDI", HdbPid(DeadPid()));
    UucpLock::Attempt attempt = Take({"ttyUSB0", "serial_by-id_usb-FTDI"});
    ASSERT_TRUE(attempt.lock) << attempt.busy.message;
    EXPECT_EQ(Files(), std::vector<std::string>{"LCK..ttyUSB0"}) << "the stale lock of the other name stays";
}

TEST_F(UucpLockTest, ALockThatIsNoPlainFileIsBusy) {
    // A symlink to an existing file and then a directory both stand where the lock file would be.
    // The symlink is removed first so the path is free for the directory.
    fs::create_symlink("/etc/hostname", LockFile("ttyS0"));
    EXPECT_TRUE(Take().busy);
    fs::remove(LockFile("ttyS0"));
    fs::create_directory(LockFile("ttyS0"));
    EXPECT_TRUE(Take().busy);
}

// Another program took the port after ours went stale in its eyes, or
// simply replaced the file: releasing ours must leave theirs alone.
TEST_F(UucpLockTest, ReleaseLeavesAFileThatIsNoLongerOurs) {
    UucpLock::Attempt attempt = Take();
    ASSERT_TRUE(attempt.lock);
    // Stands for another program deleting our file and writing its own under the same name while
    // our lock object still exists.
    std::remove(LockFile("ttyS0").c_str());
    Write("ttyS0", HdbPid(getppid()));
    attempt.lock.reset();
    EXPECT_EQ(Read(LockFile("ttyS0")), HdbPid(getppid()));
}

TEST_F(UucpLockTest, NoLockDirectoryMeansNoLockAndNoWarning) {
    // A lock directory that does not exist yields neither a lock nor a refusal nor a warning, so
    // the port can still be opened without one.
    const UucpLock::Attempt attempt = UucpLock::Take((m_dir / "missing").string(), {"ttyS0"}, "/proc");
    EXPECT_FALSE(attempt.lock);
    EXPECT_FALSE(attempt.busy);
    EXPECT_EQ(attempt.warning, "");
}

// sysfs takes no new files, not even from root: it stands for a lock
// directory only a group may write to.
TEST_F(UucpLockTest, ALockDirectoryWeCannotWriteToGivesAWarningNotARefusal) {
    // Creating a file in /sys fails, which must produce a warning naming the lock file path and a
    // hint about other serial programs, but never a busy refusal.
    const UucpLock::Attempt attempt = UucpLock::Take("/sys", {"vantrell-test0"}, "/proc");
    EXPECT_FALSE(attempt.lock);
    EXPECT_FALSE(attempt.busy) << attempt.busy.message;
    EXPECT_THAT(attempt.warning, HasSubstr("cannot create the lock file /sys/LCK..vantrell-test0"));
    EXPECT_THAT(attempt.warning, HasSubstr("minicom"));
}

TEST(UucpLockNameTest, NamesFollowTheDevicePathBelowDev) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/dev/ttyS0", "ttyS0"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/pts/3", "pts_3"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "serial_by-id_usb-FTDI_FT232R-if00-port0"},
        {"/tmp/fake/ttyUSB0", "ttyUSB0"},
    };
    // Under /dev, the name is the rest of the path with each '/' turned into '_', as in /dev/pts/3
    // becoming pts_3. Outside /dev, only the last component is kept.
    for (const auto& c : cases) EXPECT_EQ(UucpLock::NameFor(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace vantrell
