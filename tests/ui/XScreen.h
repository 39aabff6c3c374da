// SPDX-License-Identifier: GPL-3.0-or-later
// The X server's side of a window, for tests that look at the screen
// rather than at wx's idea of it: the X window behind a wx window, a
// capture of its pixels through a connection of the test's own, a search
// for a picture (an icon) in a capture, and what a window manager and a
// user do to a window (ping it, cover and uncover it). Xvfb draws exactly
// what GTK sends, so a 1:1 icon shows up pixel for pixel. The X headers
// stay out of here: their macros clash with GoogleTest's names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <wx/bitmap.h>
#include <wx/window.h>

namespace vantrell::test {

struct Picture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

    friend bool operator==(const Picture& a, const Picture& b) {
        return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.pixels == b.pixels;
    }
};

// The X window of a shown top-level wx window; 0 when it has none.
unsigned long XWindowOf(const wxWindow& window);

// The window's pixels as the X server has them now; nothing when it
// cannot be read (not mapped, or off the screen).
std::optional<Picture> CaptureWindow(unsigned long nXWindow);

// The whole window on the screen: its client area as the X server has it,
// grown by the frame the window manager announces (_NET_FRAME_EXTENTS);
// nothing before the window manager has announced one.
std::optional<wxRect> FrameRect(unsigned long nXWindow);

// The current desktop's work area (_NET_WORKAREA); nothing without a
// window manager that says.
std::optional<wxRect> WorkArea();

// True when every opaque pixel of bitmap appears, in place, somewhere in
// picture.
bool ContainsBitmap(const Picture& picture, const wxBitmap& bitmap);

// What a window manager and a user do to a window, from a connection of
// the test's own; for one thread.
class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool Connected() const { return m_pDisplay != nullptr; }

    // Pings the window as a window manager does (_NET_WM_PING); how long
    // the answer took, or nothing when none came within nBoundMs.
    std::optional<double> Ping(unsigned long nWindow, int nBoundMs);

    // Covers the window with one of another colour, uncovers it, and waits
    // until it shows reference again; how long that took, or nothing when
    // it did not within nBoundMs.
    std::optional<double> Uncover(unsigned long nWindow, const Picture& reference, int nBoundMs);

private:
    template <typename Match>
    bool WaitForEvent(int nBoundMs, std::chrono::steady_clock::time_point start, Match match);

    struct _XDisplay* m_pDisplay = nullptr;
    unsigned long m_nRoot = 0;
    unsigned long m_nProtocols = 0;
    unsigned long m_nPing = 0;
    long m_nStamp = 1000;
};

// Handles everything the X server has sent the program up to now.
void PumpPending();

// Runs the event loop until done() holds or nBoundMs have passed; false
// when it never held. The bound is for a real X server, not a timing.
bool PumpUntil(const std::function<bool()>& done, int nBoundMs = 10000);

}  // namespace vantrell::test
