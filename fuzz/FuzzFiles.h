// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz inputs as script files without touching the disk: a memfd is a
// regular file that the file layer opens by its /proc/self/fd path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vantrell::fuzz {

class MemoryScript {
public:
    MemoryScript(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("script", MFD_CLOEXEC)) {
        if (m_fd < 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = write(m_fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryScript() { close(m_fd); }
    MemoryScript(const MemoryScript&) = delete;
    MemoryScript& operator=(const MemoryScript&) = delete;

    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace vantrell::fuzz
