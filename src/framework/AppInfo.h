// SPDX-License-Identifier: GPL-3.0-or-later
// What the program knows about itself: the application title, which
// captions every message box, and the help file, both derived from the
// executable's own path as the kernel reports it (/proc/self/exe).
//
// The help is a page of HTML named after the executable: "vantrell" has
// "vantrell.html". It is looked for beside the executable first (a build
// tree, or a copy with its help beside it), then where the installation
// puts it (../share/vantrell/help from the executable's folder).
#pragma once

#include <string>

namespace vantrell {

// The file name without folder and without extension: "/opt/x/vantrell"
// gives "vantrell", "/opt/x/Vantrell.bin" gives "Vantrell". A leading dot
// starts a name, not an extension.
std::string TitleFromPath(const std::string& strPath);

// The help page beside the executable strPath: same folder, the title as
// its name, ".html" as its extension ("/opt/x/Vantrell.bin" gives
// "/opt/x/Vantrell.html").
std::string HelpFileFromPath(const std::string& strPath);

// The installed help page for the executable strPath.
std::string InstalledHelpFileFromPath(const std::string& strPath);

// The first of the two that exists; the one beside the executable when
// neither does, so that asking for it fails.
std::string FindHelpFile(const std::string& strPath);

// The executable's full path; empty when the kernel does not say.
std::string ExecutablePath();

// Derived once, at the first call.
const std::string& AppTitle();
// Looked for at every call: help installed meanwhile is found.
std::string AppHelpFile();

}  // namespace vantrell
