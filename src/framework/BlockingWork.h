// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking work that leaves the window alive: a send takes from a fraction
// of a second to over a minute, and a desktop offers to kill a window that
// stops answering for a few seconds, which would cut a datagram in half.
//
// RunBlockingWork runs the work on a thread of its own. Meanwhile the
// calling user-interface thread keeps the event loop turning, so windows
// repaint and answer the window manager's pings, but every window takes no
// input: a GTK grab on a hidden window of its own receives, and drops, all
// clicks, keys and close requests, as a modal dialog's grab would take
// them from its owner. Nothing is queued for later and no handler can
// start inside another. Before the grab is lifted, whatever input the X
// server has already sent is dropped too, so a click made during the work
// cannot land just after it.
//
// The work must not touch windows itself; RunOnUiThread hands a piece of
// it (a data exchange into the controls) to the UI thread and waits. The
// stop signals are blocked in the worker, so its system calls on the port
// run undisturbed. An exception that leaves the work is rethrown by
// RunBlockingWork on the UI thread, where the exception report shows it.
#pragma once

#include <functional>

namespace vantrell {

// Runs work and returns when it has ended. Called on the UI thread; a call
// from inside work runs the inner work directly.
void RunBlockingWork(const std::function<void()>& work);

// From inside the work: runs fn on the UI thread and returns when it has
// run, passing on its exception. On the UI thread: runs fn at once.
void RunOnUiThread(const std::function<void()>& fn);

// True while blocking work runs.
bool IsBlockingWorkRunning();

}  // namespace vantrell
