// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoUserFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LoadedSymbol.h"

namespace vantrell {
namespace {

// GLib's types as its ABI fixes them, for the few calls made here without
// its headers (the program links no GTK of its own: LoadedSymbol.h).
using GType = std::size_t;

struct TypeQuery {
    GType type;
    const char* pszName;
    unsigned nClassSize;
    unsigned nInstanceSize;
};

struct ConstructParam {
    void* pSpec;
    void* pValue;
};

using ConstructorFn = void* (*)(GType, unsigned, ConstructParam*);

// GObjectClass begins with its type, a list of GObject's own, and the
// constructor.
struct ObjectClassHead {
    GType type;
    void* pConstructProperties;
    ConstructorFn constructor;
};

ConstructorFn g_recentManagerConstructor = nullptr;

// GtkRecentManager: a GObject, then a pointer to its private part, whose
// first member is the name of the list it reads and writes.
void** RecentManagerPrivate(void* pManager) {
    using ParentFn = GType (*)(GType);
    using QueryFn = void (*)(GType, TypeQuery*);
    using GetTypeFn = GType (*)();
    static const auto parent = LoadedFunction<ParentFn>("g_type_parent");
    static const auto query = LoadedFunction<QueryFn>("g_type_query");
    static const auto getType = LoadedFunction<GetTypeFn>("gtk_recent_manager_get_type");
    if (parent == nullptr || query == nullptr || getType == nullptr) return nullptr;
    TypeQuery object{};
    query(parent(getType()), &object);
    if (object.nInstanceSize == 0) return nullptr;
    return *reinterpret_cast<void***>(static_cast<unsigned char*>(pManager) + object.nInstanceSize);
}

// Takes the list's name from a recent manager: GTK's own state for a
// manager whose data folder could not be made, in which it reads, writes
// and watches no list. The name read back through the "filename" property
// confirms the member; when it does not, the name is put back.
void DropListName(void* pManager) {
    using GetFn = void (*)(void*, const char*, ...);
    using FreeFn = void (*)(void*);
    static const auto getProperty = LoadedFunction<GetFn>("g_object_get");
    static const auto gFree = LoadedFunction<FreeFn>("g_free");
    void** pPrivate = RecentManagerPrivate(pManager);
    if (getProperty == nullptr || gFree == nullptr || pPrivate == nullptr) return;
    void* pName = pPrivate[0];
    pPrivate[0] = nullptr;
    char* pszReadBack = nullptr;
    getProperty(pManager, "filename", &pszReadBack, nullptr);
    if (pszReadBack == nullptr) {
        gFree(pName);
    } else {
        pPrivate[0] = pName;
        gFree(pszReadBack);
    }
}

// The recent manager as GTK builds it for the file chooser, holding no
// list. It is first given the user's list by name, since without a name
// GTK creates the user's data folder to hold its default one.
void* ConstructRecentManager(GType type, unsigned nParams, ConstructParam* pParams) {
    using GetNameFn = const char* (*)(void*);
    using GetStringFn = const char* (*)(const void*);
    using SetStringFn = void (*)(void*, const char*);
    using DirFn = const char* (*)();
    static const auto getName = LoadedFunction<GetNameFn>("g_param_spec_get_name");
    static const auto getString = LoadedFunction<GetStringFn>("g_value_get_string");
    static const auto setString = LoadedFunction<SetStringFn>("g_value_set_string");
    static const auto userDataDir = LoadedFunction<DirFn>("g_get_user_data_dir");
    bool bNamed = false;
    if (getName != nullptr && getString != nullptr && setString != nullptr && userDataDir != nullptr) {
        for (unsigned i = 0; i < nParams; ++i) {
            if (std::strcmp(getName(pParams[i].pSpec), "filename") != 0 || getString(pParams[i].pValue) != nullptr) {
                continue;
            }
            const std::string strList = std::string(userDataDir()) + "/recently-used.xbel";
            setString(pParams[i].pValue, strList.c_str());
            bNamed = true;
        }
    }
    void* pManager = g_recentManagerConstructor(type, nParams, pParams);
    if (bNamed && pManager != nullptr) DropListName(pManager);
    return pManager;
}

void QuietRecentManager() {
    using GetTypeFn = GType (*)();
    using ClassRefFn = void* (*)(GType);
    const auto getType = LoadedFunction<GetTypeFn>("gtk_recent_manager_get_type");
    const auto classRef = LoadedFunction<ClassRefFn>("g_type_class_ref");
    if (getType == nullptr || classRef == nullptr || g_recentManagerConstructor != nullptr) return;
    // The class is held for the program's life, so the constructor stays.
    auto* pHead = static_cast<ObjectClassHead*>(classRef(getType()));
    if (pHead == nullptr) return;
    g_recentManagerConstructor = pHead->constructor;
    pHead->constructor = ConstructRecentManager;
}

bool IsSet(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0';
}

// True for strPath at or below the folder strTop.
bool IsWithin(const std::string& strPath, std::string strTop) {
    while (strTop.size() > 1 && strTop.back() == '/') strTop.pop_back();
    if (strTop == "/") return !strPath.empty() && strPath[0] == '/';
    return strPath.compare(0, strTop.size(), strTop) == 0 &&
           (strPath.size() == strTop.size() || strPath[strTop.size()] == '/');
}

}  // namespace

void KeepNoUserFiles() {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && !IsSet("XDG_RUNTIME_DIR")) {
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    QuietRecentManager();
}

void HideRecentFiles() {
    using GetSettingsFn = void* (*)();
    using SetPropertyFn = void (*)(void*, const char*, ...);
    const auto getSettings = LoadedFunction<GetSettingsFn>("gtk_settings_get_default");
    const auto setProperty = LoadedFunction<SetPropertyFn>("g_object_set");
    if (getSettings == nullptr || setProperty == nullptr) return;
    if (void* pSettings = getSettings()) setProperty(pSettings, "gtk-recent-files-enabled", 0, nullptr);
}

}  // namespace vantrell

// GLib's g_mkdir_with_parents as GTK reaches it: the program exports this
// one (see CMakeLists.txt), so the dynamic linker binds GTK's calls here
// first. A folder under the user's home that is not there yet is declined;
// anything else goes on to GLib's.
extern "C" int g_mkdir_with_parents(const char* pszPath, int nMode) {
    using MkdirFn = int (*)(const char*, int);
    using HomeFn = const char* (*)();
    static const auto glibMkdir = vantrell::LoadedFunction<MkdirFn>("g_mkdir_with_parents", RTLD_NEXT);
    static const auto homeDir = vantrell::LoadedFunction<HomeFn>("g_get_home_dir");
    if (pszPath != nullptr && homeDir != nullptr && vantrell::IsWithin(pszPath, homeDir())) {
        struct stat info {};
        if (stat(pszPath, &info) == 0 && S_ISDIR(info.st_mode)) return 0;
        errno = EACCES;
        return -1;
    }
    if (glibMkdir == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return glibMkdir(pszPath, nMode);
}
