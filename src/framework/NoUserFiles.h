// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog writes no files and keeps no settings, yet the GTK underneath
// wx keeps a user's bookkeeping in the user's folders. What GTK 3 writes on
// a program's behalf, found by tracing the dialog with an empty HOME
// through Load, Cancel, Load and confirm, and exit, and where each is
// stopped:
//
// - The file chooser's settings (GSettings): kept in memory.
// - The recent files list (~/.local/share/recently-used.xbel): the chooser
//   always makes GTK's recent manager, which creates the data folder for
//   its list and rewrites the list whenever GTK's main loop ends, as wx
//   has it do after each chooser, and at exit; with recent files turned
//   off it rewrites it empty, wiping the user's list for every program.
//   The manager is built holding no list, the state GTK gives one whose
//   folder it could not create: it then reads, writes and watches nothing.
// - The places view's server list (~/.config/gtk-3.0/servers): GTK creates
//   that folder to read and watch the list. A folder under the user's home
//   that GLib is asked to make (g_mkdir_with_parents, which GTK calls for
//   such bookkeeping only) is declined; GTK goes on without it, as it does
//   on a read-only home. The program exports its own g_mkdir_with_parents
//   for this, which GTK's calls reach before GLib's.
// - ~/.cache, which GLib creates as the fallback runtime folder when GTK
//   looks for the session bus (the document portal) and XDG_RUNTIME_DIR is
//   not set: without that and without DBUS_SESSION_BUS_ADDRESS there is no
//   bus to find, and GLib is told so instead of searching (and possibly
//   starting one).
//
// A file or folder the user asks for in the chooser (a bookmark, a new
// folder) is theirs, and GTK still makes it.
#pragma once

namespace vantrell {

// Before wx starts GTK: the settings, the session bus and the recent
// manager as above. Sets environment variables, so call it before any
// thread starts.
void KeepNoUserFiles();

// Once GTK has a display: the chooser shows and adds no recent files.
void HideRecentFiles();

}  // namespace vantrell
