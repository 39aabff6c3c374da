// SPDX-License-Identifier: GPL-3.0-or-later
#include "XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include "LoadedSymbol.h"

namespace vantrell::test {

unsigned long XWindowOf(const wxWindow& window) {
    using GetWindowFn = void* (*)(void*);
    using GetXidFn = unsigned long (*)(void*);
    // The functions are found by name rather than linked. The static locals do each lookup once
    // per process.
    static const auto getWindow = LoadedFunction<GetWindowFn>("gtk_widget_get_window");
    static const auto getXid = LoadedFunction<GetXidFn>("gdk_x11_window_get_xid");
    // With a symbol not found, or no native widget, the result is 0. An unrealized widget has no
    // GdkWindow and also gives 0.
    if (getWindow == nullptr || getXid == nullptr || window.GetHandle() == nullptr) return 0;
    void* pGdkWindow = getWindow(window.GetHandle());
    return pGdkWindow != nullptr ? getXid(pGdkWindow) : 0;
}

std::optional<Picture> CaptureWindow(unsigned long nXWindow) {
    // A null name opens the display in DISPLAY. This connection is separate from GTK's and is
    // closed before returning.
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) return std::nullopt;
    std::optional<Picture> picture;
    XWindowAttributes attributes{};
    // XGetWindowAttributes returns 0 for a window that does not exist. A window that is not
    // viewable yields no picture.
    if (XGetWindowAttributes(pDisplay, nXWindow, &attributes) != 0 && attributes.map_state == IsViewable) {
        // A capture of a window partly off the screen fails with BadMatch.
        const auto quiet = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XImage* pImage = XGetImage(pDisplay, nXWindow, 0, 0, static_cast<unsigned>(attributes.width),
                                   static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        XSync(pDisplay, False);
        XSetErrorHandler(quiet);
        if (pImage != nullptr) {
            Picture captured;
            captured.nWidth = attributes.width;
            captured.nHeight = attributes.height;
            // Pixels are stored row by row at index y * nWidth + x. This is the layout the at
            // lambda in ContainsBitmap relies on.
            captured.pixels.reserve(static_cast<std::size_t>(captured.nWidth) * static_cast<std::size_t>(captured.nHeight));
            for (int y = 0; y < captured.nHeight; ++y) {
                for (int x = 0; x < captured.nWidth; ++x) {
                    // Only the low 24 bits are kept, the depth StartXvfb gives the screen.
                    captured.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(pImage, x, y) & 0xFFFFFF));
                }
            }
            XDestroyImage(pImage);
            picture = std::move(captured);
        }
    }
    XCloseDisplay(pDisplay);
    return picture;
}

namespace {

// The 32-bit values of a CARDINAL property; none when it is not set.
std::vector<long> Cardinals(Display* pDisplay, Window window, const char* pszName) {
    // With only_if_exists True, an atom no client has interned yields None. The result is then
    // empty, and no atom is created.
    const Atom property = XInternAtom(pDisplay, pszName, True);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0;
    unsigned long nAfter = 0;
    unsigned char* pData = nullptr;
    std::vector<long> values;
    // At most 64 items are read, and longer properties are cut there. A property of another type
    // comes back with no items.
    if (property != None &&
        XGetWindowProperty(pDisplay, window, property, 0, 64, False, XA_CARDINAL, &type, &nFormat, &nItems, &nAfter,
                           &pData) == Success &&
        pData != nullptr && nFormat == 32) {
        // Xlib hands 32-bit items over as longs.
        const auto* pValues = reinterpret_cast<const long*>(pData);
        // nItems counts items, not bytes, so exactly the values received are copied.
        values.assign(pValues, pValues + nItems);
    }
    if (pData != nullptr) XFree(pData);
    return values;
}

}  // namespace

std::optional<wxRect> FrameRect(unsigned long nXWindow) {
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) return std::nullopt;
    std::optional<wxRect> frame;
    // This is empty until the window manager sets the property. Any count other than four gives no
    // frame.
    const std::vector<long> extents = Cardinals(pDisplay, nXWindow, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    // This maps the client's origin to root coordinates, whatever frame the window manager has
    // reparented it into.
    if (extents.size() == 4 && XGetWindowAttributes(pDisplay, nXWindow, &attributes) != 0 &&
        XTranslateCoordinates(pDisplay, nXWindow, DefaultRootWindow(pDisplay), 0, 0, &x, &y, &child)) {
        const auto left = static_cast<int>(extents[0]);
        const auto right = static_cast<int>(extents[1]);
        const auto top = static_cast<int>(extents[2]);
        const auto bottom = static_cast<int>(extents[3]);
        // For example, a client at (100, 80) of size 400x300 with extents 2, 2, 24, 2 gives the
        // frame (98, 56, 404, 326).
        frame = wxRect(x - left, y - top, attributes.width + left + right, attributes.height + top + bottom);
    }
    XCloseDisplay(pDisplay);
    return frame;
}

std::optional<wxRect> WorkArea() {
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr) return std::nullopt;
    const Window root = DefaultRootWindow(pDisplay);
    const std::vector<long> areas = Cardinals(pDisplay, root, "_NET_WORKAREA");  // x, y, width, height per desktop
    const std::vector<long> current = Cardinals(pDisplay, root, "_NET_CURRENT_DESKTOP");
    XCloseDisplay(pDisplay);
    // There are four values per desktop, and a missing current desktop counts as desktop 0. For
    // example, desktop 1 gives nAt 4, so at least 8 values are needed.
    const std::size_t nAt = 4 * static_cast<std::size_t>(current.empty() ? 0 : current[0]);
    // This also turns an empty _NET_WORKAREA into nothing, since 0 is less than 4.
    if (areas.size() < nAt + 4) return std::nullopt;
    return wxRect(static_cast<int>(areas[nAt]), static_cast<int>(areas[nAt + 1]), static_cast<int>(areas[nAt + 2]),
                  static_cast<int>(areas[nAt + 3]));
}

bool ContainsBitmap(const Picture& picture, const wxBitmap& bitmap) {
    const wxImage image = bitmap.ConvertToImage();
    struct Dot {
        int x, y;
        std::uint32_t rgb;
    };
    std::vector<Dot> dots;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            // Pixels in the mask colour are transparent. Otherwise, with alpha, only fully opaque
            // pixels count, since partly transparent ones blend with whatever is behind them.
            const bool bOpaque = image.HasMask() ? !(image.GetRed(x, y) == image.GetMaskRed() &&
                                                     image.GetGreen(x, y) == image.GetMaskGreen() &&
                                                     image.GetBlue(x, y) == image.GetMaskBlue())
                                                 : !image.HasAlpha() || image.GetAlpha(x, y) == 255;
            if (!bOpaque) continue;
            dots.push_back({x, y,
                            static_cast<std::uint32_t>(image.GetRed(x, y)) << 16 |
                                static_cast<std::uint32_t>(image.GetGreen(x, y)) << 8 | image.GetBlue(x, y)});
        }
    }
    // A bitmap with no opaque pixel would otherwise match at every offset.
    if (dots.empty()) return false;
    const auto at = [&picture](int x, int y) {
        return picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.nWidth) +
                              static_cast<std::size_t>(x)];
    };
    // Every offset where the bitmap fits whole is tried, and the first mismatching dot abandons an
    // offset. A bitmap larger than the picture runs no iteration and gives false.
    for (int y0 = 0; y0 + image.GetHeight() <= picture.nHeight; ++y0) {
        for (int x0 = 0; x0 + image.GetWidth() <= picture.nWidth; ++x0) {
            bool bAll = true;
            for (const Dot& dot : dots) {
                if (at(x0 + dot.x, y0 + dot.y) != dot.rgb) {
                    bAll = false;
                    break;
                }
            }
            if (bAll) return true;
        }
    }
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// If the connection fails, the other members keep their defaults and Connected() is false. Ping
// and Uncover use m_pDisplay unchecked, so callers check Connected() first.
XDesktop::XDesktop() : m_pDisplay(XOpenDisplay(nullptr)) {
    if (m_pDisplay == nullptr) return;
    m_nRoot = DefaultRootWindow(m_pDisplay);
    m_nProtocols = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
    m_nPing = XInternAtom(m_pDisplay, "_NET_WM_PING", False);
    // The answer to a ping goes to the root window.
    XSelectInput(m_pDisplay, m_nRoot, SubstructureNotifyMask);
}

XDesktop::~XDesktop() {
    if (m_pDisplay != nullptr) XCloseDisplay(m_pDisplay);
}

template <typename Match>
bool XDesktop::WaitForEvent(int nBoundMs, Clock::time_point start, Match match) {
    for (;;) {
        // The queue Xlib has already read is drained first, because poll on the socket cannot see
        // events already taken off it.
        while (XPending(m_pDisplay) > 0) {
            XEvent event;
            XNextEvent(m_pDisplay, &event);
            if (match(event)) return true;
        }
        // The time left is counted from start, which Ping takes before sending. The bound thus
        // covers the whole exchange, not each wait.
        const int nLeft = nBoundMs - static_cast<int>(MsSince(start));
        if (nLeft <= 0) return false;
        pollfd readable{ConnectionNumber(m_pDisplay), POLLIN, 0};
        // This wakes on new data or at the deadline; the next pass then returns false. Events that
        // do not match are consumed and dropped.
        poll(&readable, 1, nLeft);
    }
}

std::optional<double> XDesktop::Ping(unsigned long nWindow, int nBoundMs) {
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = nWindow;
    ping.xclient.message_type = m_nProtocols;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(m_nPing);
    // Each ping gets a fresh stamp, the first being 1001, so a late answer to an earlier ping is
    // not taken for this one.
    ping.xclient.data.l[1] = ++m_nStamp;
    ping.xclient.data.l[2] = static_cast<long>(nWindow);
    const auto start = Clock::now();
    // With an empty event mask, the event goes to the client that created the window.
    XSendEvent(m_pDisplay, nWindow, False, NoEventMask, &ping);
    XFlush(m_pDisplay);
    // An answer is the same message sent back to the root window with this ping's stamp. The root
    // selection made in the constructor lets it reach this connection.
    const bool bAnswered = WaitForEvent(nBoundMs, start, [&](const XEvent& event) {
        return event.type == ClientMessage && event.xclient.message_type == m_nProtocols &&
               static_cast<unsigned long>(event.xclient.data.l[0]) == m_nPing && event.xclient.data.l[1] == m_nStamp;
    });
    return bAnswered ? std::optional<double>(MsSince(start)) : std::nullopt;
}

std::optional<double> XDesktop::Uncover(unsigned long nWindow, const Picture& reference, int nBoundMs) {
    int x = 0;
    int y = 0;
    Window child = None;
    // The cover is placed at the window's position on the root, with the size of reference, so it
    // hides exactly the captured area.
    XTranslateCoordinates(m_pDisplay, nWindow, m_nRoot, 0, 0, &x, &y, &child);
    XSetWindowAttributes attributes{};
    // override_redirect keeps the window manager from framing or moving the cover. The server
    // fills it with background_pixel.
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF00FF;
    attributes.event_mask = StructureNotifyMask;
    const Window cover =
        XCreateWindow(m_pDisplay, m_nRoot, x, y, static_cast<unsigned>(reference.nWidth),
                      static_cast<unsigned>(reference.nHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(m_pDisplay, cover);
    XFlush(m_pDisplay);
    // MapNotify arrives because of StructureNotifyMask in the cover's event mask. The result is
    // ignored, so after 5 s the test goes on regardless.
    WaitForEvent(5000, Clock::now(),
                 [&](const XEvent& event) { return event.type == MapNotify && event.xmap.window == cover; });
    XUnmapWindow(m_pDisplay, cover);
    XDestroyWindow(m_pDisplay, cover);
    // XSync makes the unmap and destroy reach the server before timing starts, so the time
    // measures only the window's repaint.
    XSync(m_pDisplay, False);
    const auto start = Clock::now();
    // A fresh capture is taken every 5 ms. A failed capture or a differing picture simply tries
    // again until nBoundMs.
    while (MsSince(start) < nBoundMs) {
        const std::optional<Picture> now = CaptureWindow(nWindow);
        if (now && *now == reference) return MsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

void PumpPending() {
    using GetDefaultFn = void* (*)();
    using SyncFn = void (*)(void*);
    static const auto getDefault = LoadedFunction<GetDefaultFn>("gdk_display_get_default");
    static const auto sync = LoadedFunction<SyncFn>("gdk_display_sync");
    // This round trip on GTK's connection makes the events caused by its earlier requests arrive
    // before the loop below looks for them.
    if (getDefault != nullptr && sync != nullptr) sync(getDefault());
    wxGUIEventLoop loop;
    // The activator makes loop the running one until scope exit, so Pending and Dispatch work
    // outside wxApp's own loop.
    const wxEventLoopActivator activate(&loop);
    while (loop.Pending()) loop.Dispatch();
    // Events queued inside wx, such as CallAfter or QueueEvent, are handled here, since they are
    // not X events.
    wxTheApp->ProcessPendingEvents();
}

bool PumpUntil(const std::function<bool()>& done, int nBoundMs) {
    wxGUIEventLoop loop;
    const wxEventLoopActivator activate(&loop);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(nBoundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        // This waits at most 20 ms, so done() and the deadline are checked at least that often.
        loop.DispatchTimeout(20);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

}  // namespace vantrell::test
