// SPDX-License-Identifier: GPL-3.0-or-later
#include "BlockingWork.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include "LoadedSymbol.h"
#include "ThreadedSignals.h"

namespace vantrell {
namespace {

// A hidden, realised window of our own holding a GTK grab: GTK hands it
// every input event meant for the program's other windows, and it does
// nothing with them. Painting, window-manager messages and timers are not
// input and go on as usual.
class InputHold {
public:
    InputHold() {
        using WindowNewFn = void* (*)(int);
        using WidgetFn = void (*)(void*);
        static const auto windowNew = LoadedFunction<WindowNewFn>("gtk_window_new");
        static const auto realize = LoadedFunction<WidgetFn>("gtk_widget_realize");
        static const auto grabAdd = LoadedFunction<WidgetFn>("gtk_grab_add");
        if (windowNew == nullptr || realize == nullptr || grabAdd == nullptr) return;
        constexpr int kGtkWindowPopup = 1;
        m_pWindow = windowNew(kGtkWindowPopup);
        if (m_pWindow == nullptr) return;
        // A grab widget receives the events it takes; GTK wants it realised.
        realize(m_pWindow);
        grabAdd(m_pWindow);
    }

    ~InputHold() {
        using WidgetFn = void (*)(void*);
        static const auto grabRemove = LoadedFunction<WidgetFn>("gtk_grab_remove");
        static const auto destroy = LoadedFunction<WidgetFn>("gtk_widget_destroy");
        if (m_pWindow == nullptr) return;
        if (grabRemove != nullptr) grabRemove(m_pWindow);
        if (destroy != nullptr) destroy(m_pWindow);
    }

    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

private:
    void* m_pWindow = nullptr;
};

// Waits until the X server has sent everything it has for us, so that the
// next look at the queue sees input made up to this moment.
void SyncWithDisplay() {
    using GetDefaultFn = void* (*)();
    using SyncFn = void (*)(void*);
    static const auto getDefault = LoadedFunction<GetDefaultFn>("gdk_display_get_default");
    static const auto sync = LoadedFunction<SyncFn>("gdk_display_sync");
    if (getDefault == nullptr || sync == nullptr) return;
    if (void* pDisplay = getDefault()) sync(pDisplay);
}

constexpr int kDrainLimit = 10000;

struct UiCall {
    const std::function<void()>* pFn = nullptr;
    std::exception_ptr error;
    bool bDone = false;
};

struct WorkState {
    std::mutex mutex;
    std::condition_variable called;
    std::deque<UiCall*> calls;
    bool bWorkDone = false;
};

// Set on the UI thread for as long as work runs.
WorkState* g_pRunning = nullptr;
std::mutex g_runningMutex;

WorkState* Running() {
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    return g_pRunning;
}

void SetRunning(WorkState* pState) {
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    g_pRunning = pState;
}

// Runs the calls the worker handed over; true once the work has ended and
// nothing is left to run.
bool RunHandedCalls(WorkState& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.calls.empty()) {
        UiCall* pCall = state.calls.front();
        state.calls.pop_front();
        lock.unlock();
        try {
            (*pCall->pFn)();
        } catch (...) {
            pCall->error = std::current_exception();
        }
        lock.lock();
        pCall->bDone = true;
        state.called.notify_all();
    }
    return state.bWorkDone;
}

}  // namespace

bool IsBlockingWorkRunning() { return Running() != nullptr; }

void RunOnUiThread(const std::function<void()>& fn) {
    WorkState* pState = Running();
    if (pState == nullptr || wxIsMainThread()) {
        fn();
        return;
    }
    UiCall call;
    call.pFn = &fn;
    {
        std::unique_lock<std::mutex> lock(pState->mutex);
        pState->calls.push_back(&call);
        wxWakeUpIdle();
        pState->called.wait(lock, [&call] { return call.bDone; });
    }
    if (call.error) std::rethrow_exception(call.error);
}

void RunBlockingWork(const std::function<void()>& work) {
    if (Running() != nullptr) {
        work();
        return;
    }
    WorkState state;
    std::exception_ptr error;
    const InputHold hold;
    SetRunning(&state);
    std::thread worker;
    {
        const BlockedStopSignals blocked;  // the worker inherits the mask
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(state.mutex);
                state.bWorkDone = true;
            }
            wxWakeUpIdle();
        });
    }

    wxGUIEventLoop loop;
    {
        const wxEventLoopActivator activate(&loop);
        while (!RunHandedCalls(state)) loop.Dispatch();
        worker.join();
        // Input that reached us during the work goes to the grab, not to
        // the window it was aimed at once the grab is gone.
        SyncWithDisplay();
        // Bounded, should anything keep the queue from ever running dry.
        for (int i = 0; i < kDrainLimit && loop.Pending(); ++i) loop.Dispatch();
    }
    SetRunning(nullptr);
    if (error) std::rethrow_exception(error);
}

}  // namespace vantrell
