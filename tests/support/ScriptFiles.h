// SPDX-License-Identifier: GPL-3.0-or-later
// Scripts written to a private temporary folder for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vantrell {

class ScriptFiles {
public:
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. It makes the
    // folder with owner-only access; a failure throws.
    ScriptFiles() {
        char pattern[] = "/tmp/vantrell-test-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = dir;
    }
    ~ScriptFiles() {
        // Removes the folder and all it holds. Errors are dropped, since a destructor cannot
        // report them.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Creates or truncates the file and returns its path. A failed open goes unreported, and name
    // cannot reach into a subfolder that does not exist.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Only forms the path; nothing is created.
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

}  // namespace vantrell
