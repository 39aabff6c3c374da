// SPDX-License-Identifier: GPL-3.0-or-later
// Functions of GTK, GDK and GLib reached through the libraries wx has
// already loaded, for the few things wx does not offer. The program links
// no GTK of its own, so it always talks to the GTK that wx uses.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace vantrell {

// The loaded function called pszName, as a pointer of type Fn; null when
// no loaded library has it. RTLD_NEXT as pHandle skips the caller's own
// object, for a function that stands in for a library's.
template <typename Fn>
Fn LoadedFunction(const char* pszName, void* pHandle = RTLD_DEFAULT) {
    void* pSymbol = dlsym(pHandle, pszName);
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(pSymbol), "function and data pointers differ");
    std::memcpy(&fn, &pSymbol, sizeof(fn));
    return fn;
}

}  // namespace vantrell
