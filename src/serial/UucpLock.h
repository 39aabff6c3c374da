// SPDX-License-Identifier: GPL-3.0-or-later
// UUCP lock files: /run/lock/LCK..ttyS0.
//
// The oldest agreement between serial programs, and the only one some keep
// to this day (minicom): before opening /dev/ttyS0 a program creates
// LCK..ttyS0 in the lock directory, holding its process number as ten
// right-aligned ASCII digits and a newline (the HDB format, "      1234\n"),
// and removes it when it lets the port go. A lock naming a process that is
// gone is stale, and whoever finds it removes it.
//
// The name is the device's path below /dev with '/' turned into '_' (ttyS0,
// pts_3), as minicom writes it. The backend locks the canonical path, with
// symlinks resolved, so that /dev/serial/by-id/... and /dev/ttyUSB0 are the
// one port they are; it also checks the name the user gave, which is what
// minicom locks when given the same symlink.
//
// Ours is written to a temporary file first and linked into place, so no
// reader ever sees half a lock, and link() fails when any lock is already
// there. On release the file is removed only while it is still the one we
// made.
//
// A lock directory we cannot write to (on some systems only a group may)
// does not stop the open: see Take.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "SerialDevice.h"

namespace vantrell {

class UucpLock {
public:
    // Removes the lock file if it is still ours.
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    const std::string& Path() const { return m_strPath; }

    struct Attempt {
        std::unique_ptr<UucpLock> lock;  // ours, or null when we hold none
        SerialError busy;                // set when another program holds the port
        std::string warning;             // why we hold none, when a person should know
    };

    // Looks at the lock file of every name in lockDir, removing stale ones,
    // then creates the lock of names.front(). The port is busy while any of
    // them names a live process, or holds no process number at all (a lock
    // being written, or one a person should look at). When ours cannot be
    // made (no write access, a stale lock we may not remove), the attempt
    // holds no lock and says why in warning: refusing would lock every user
    // out on systems that let only root or a group write there, while
    // flock and TIOCEXCL, which the backend holds all the same, keep out
    // the tools of today. A missing lock directory means the system keeps
    // no UUCP locks: no lock, no warning. procRoot is for naming the holder.
    static Attempt Take(const std::string& lockDir, const std::vector<std::string>& names,
                        const std::string& procRoot);

    // "ttyS0" for /dev/ttyS0, "pts_3" for /dev/pts/3, "serial_by-id_x" for
    // /dev/serial/by-id/x; a path outside /dev gives its last component.
    static std::string NameFor(const std::string& devicePath);

private:
    UucpLock(std::string path, dev_t device, ino_t inode)
        : m_strPath(std::move(path)), m_device(device), m_inode(inode) {}

    std::string m_strPath;
    dev_t m_device;
    ino_t m_inode;
};

}  // namespace vantrell
