// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace vantrell {

// Only the last dot cuts, and only when it is not the first character: "/opt/x/a.b.c" gives "a.b",
// "/opt/x/.hidden" stays ".hidden", and an empty path gives "".
std::string TitleFromPath(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    const std::size_t nDot = strName.find_last_of('.');
    if (nDot != std::string::npos && nDot > 0) strName.erase(nDot);
    return strName;
}

namespace {

// Where the installation puts the help, from the folder of the program.
#ifndef VANTRELL_HELP_DIR_FROM_BIN
#define VANTRELL_HELP_DIR_FROM_BIN "../share/vantrell/help"
#endif

std::string FolderOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    // A path with no slash gives ".", so an empty path (ExecutablePath failed) leads FindHelpFile
    // to "./.html".
    return nSlash == std::string::npos ? std::string(".") : strPath.substr(0, nSlash);
}

bool IsRegularFile(const std::string& strPath) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts; a folder or a missing path
    // does not.
    return stat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string HelpFileFromPath(const std::string& strPath) {
    return FolderOf(strPath) + "/" + TitleFromPath(strPath) + ".html";
}

std::string InstalledHelpFileFromPath(const std::string& strPath) {
    // The macro joins the literal "/" at compile time; the ".." is kept as it is:
    // "/opt/x/vantrell" gives "/opt/x/../share/vantrell/help/vantrell.html".
    return FolderOf(strPath) + "/" VANTRELL_HELP_DIR_FROM_BIN "/" + TitleFromPath(strPath) + ".html";
}

std::string FindHelpFile(const std::string& strPath) {
    const std::string strBeside = HelpFileFromPath(strPath);
    if (IsRegularFile(strBeside)) return strBeside;
    const std::string strInstalled = InstalledHelpFileFromPath(strPath);
    return IsRegularFile(strInstalled) ? strInstalled : strBeside;
}

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        // readlink writes no terminating NUL and cuts a long path silently, so a result that fills
        // the buffer may be cut; the buffer doubles (256, 512, …) until the length is strictly
        // below its size.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

const std::string& AppTitle() {
    // Initialised once, even from several threads; an empty executable path leaves the title empty
    // for the whole run.
    static const std::string strTitle = TitleFromPath(ExecutablePath());
    return strTitle;
}

std::string AppHelpFile() { return FindHelpFile(ExecutablePath()); }

}  // namespace vantrell
