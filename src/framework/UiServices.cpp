// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <wx/filedlg.h>
#include <wx/process.h>
#include <wx/utils.h>

#include "AppInfo.h"
#include "LoadedSymbol.h"
#include "MessageBox.h"
#include "UiText.h"

namespace vantrell {
namespace {

bool IsRegularFile(const std::string& strPath) {
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What a chooser may confirm: anything but a folder (the pass says why a
// FIFO or a device is no script).
bool IsExistingFile(const std::string& strPath) {
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The opener's full path, or empty when PATH has none.
std::string FindInPath(const std::string& strName) {
    const char* pszPath = std::getenv("PATH");
    std::string strDirs = pszPath != nullptr ? pszPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t nStart = 0;
    while (nStart <= strDirs.size()) {
        const std::size_t nEnd = std::min(strDirs.find(':', nStart), strDirs.size());
        const std::string strDir = strDirs.substr(nStart, nEnd - nStart);
        const std::string strCandidate = (strDir.empty() ? std::string(".") : strDir) + "/" + strName;
        if (IsRegularFile(strCandidate) && access(strCandidate.c_str(), X_OK) == 0) return strCandidate;
        nStart = nEnd + 1;
    }
    return {};
}

class WxMessageBoxes final : public MessageBoxes {
public:
    void Show(const MessageRequest& request) override {
        MessageBoxWindow box(request);
        box.ShowModal();
    }
};

// The opener's end: a status other than 0 means the desktop found nothing
// to show the help with, which the user hears of then.
class OpenerProcess final : public wxProcess {
public:
    explicit OpenerProcess(std::function<void()> onFailure) : m_onFailure(std::move(onFailure)) {}
    void OnTerminate(int nPid, int nStatus) override {
        static_cast<void>(nPid);
        if (nStatus != 0 && m_onFailure) m_onFailure();
        delete this;
    }

private:
    std::function<void()> m_onFailure;
};

// The desktop's opener stands in for a help engine: xdg-open shows the
// help page in the desktop's browser, at the topic's anchor.
class XdgHelpEngine final : public HelpEngine {
public:
    bool ShowTopic(const std::string& strHelpFile, unsigned long nTopic,
                   std::function<void()> onLateFailure) override {
        if (!IsRegularFile(strHelpFile)) return false;
        const std::string strOpener = FindInPath("xdg-open");
        if (strOpener.empty()) return false;
        const wxString opener = ToWx(strOpener);
        const wxString url = ToWx(HelpTopicUrl(strHelpFile, nTopic));
        const wchar_t* argv[] = {opener.wc_str(), url.wc_str(), nullptr};
        auto* pProcess = new OpenerProcess(std::move(onLateFailure));
        if (wxExecute(argv, wxEXEC_ASYNC, pProcess) > 0) return true;
        delete pProcess;
        return false;
    }
};

// A pattern that matches ASCII letters of either case, as wx makes the
// chooser's own: "*.id" gives "*.[iI][dD]".
std::string CaseBlindPattern(const std::string& strPattern) {
    std::string strBlind;
    for (const char ch : strPattern) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalpha(byte) != 0 && byte < 0x80) {
            strBlind += '[';
            strBlind += static_cast<char>(std::tolower(byte));
            strBlind += static_cast<char>(std::toupper(byte));
            strBlind += ']';
        } else {
            strBlind += ch;
        }
    }
    return strBlind;
}

// GTK matches a filter's patterns against the name it shows, and for a name
// that is not UTF-8 (Latin-1 from an old Windows machine) GIO shows the
// bytes it cannot read as U+FFFD and appends " (invalid encoding)", in the
// user's language: "*.id" would not list "lat\xe9.id". So each pattern is
// added once more with that ending. (A filter rule of the program's own
// that matched the name's bytes would do as well, but GTK's location entry
// leaks a copy of every name it asks such a rule about.)
void ListNamesOfAnyEncoding(wxFileDialog& chooser, const std::vector<FilterEntry>& entries) {
    using ListFn = void* (*)(void*);
    using FreeListFn = void (*)(void*);
    using AddPatternFn = void (*)(void*, const char*);
    using TranslateFn = const char* (*)(const char*, const char*);
    static const auto listFilters = LoadedFunction<ListFn>("gtk_file_chooser_list_filters");
    static const auto freeList = LoadedFunction<FreeListFn>("g_slist_free");
    static const auto addPattern = LoadedFunction<AddPatternFn>("gtk_file_filter_add_pattern");
    static const auto translate = LoadedFunction<TranslateFn>("g_dgettext");
    if (listFilters == nullptr || freeList == nullptr || addPattern == nullptr || translate == nullptr ||
        chooser.GetHandle() == nullptr) {
        return;
    }
    // GIO's words, from GLib's own catalogue ("glib20").
    const std::string strInvalid = translate("glib20", " (invalid encoding)");
    // GSList: the data, then the next link.
    struct Link {
        void* pData;
        Link* pNext;
    };
    Link* pFilters = static_cast<Link*>(listFilters(chooser.GetHandle()));
    std::size_t nEntry = 0;
    for (Link* pLink = pFilters; pLink != nullptr && nEntry < entries.size(); pLink = pLink->pNext, ++nEntry) {
        for (const std::string& strPattern : entries[nEntry].patterns) {
            addPattern(pLink->pData, (CaseBlindPattern(strPattern) + strInvalid).c_str());
        }
    }
    freeList(pFilters);
}

// The chosen file's name as GTK has it: bytes, whatever their encoding.
// wx's path passes through wxString, which cannot hold a name that is not
// in the locale's encoding.
std::string ChosenPath(wxFileDialog& chooser) {
    using GetFilenameFn = char* (*)(void*);
    using FreeFn = void (*)(void*);
    static const auto getFilename = LoadedFunction<GetFilenameFn>("gtk_file_chooser_get_filename");
    static const auto gFree = LoadedFunction<FreeFn>("g_free");
    if (getFilename == nullptr || gFree == nullptr || chooser.GetHandle() == nullptr) return FromWx(chooser.GetPath());
    char* pszPath = getFilename(chooser.GetHandle());
    if (pszPath == nullptr) return {};
    std::string strPath = pszPath;
    gFree(pszPath);
    return strPath;
}

}  // namespace

bool GtkFileChooser::ChooseOpenFile(const FileChooserRequest& request, std::string& strPath) {
    wxString wildcard;
    const std::vector<FilterEntry> entries = TranslateFilter(request.strFilter, request.strInitialName);
    for (const FilterEntry& entry : entries) {
        if (!wildcard.empty()) wildcard += "|";
        wxString patterns;
        for (const std::string& strPattern : entry.patterns) {
            if (!patterns.empty()) patterns += ";";
            patterns += ToWx(strPattern);
        }
        wildcard += ToWx(entry.strLabel) + "|" + patterns;
    }
    // No wxFD_FILE_MUST_EXIST: wx would check the name before the default
    // extension is added. The check is made here, when the user confirms,
    // and a refused name keeps the chooser open.
    wxFileDialog chooser(request.pOwner, "Open", wxEmptyString, wxEmptyString, wildcard, wxFD_OPEN);
    ListNamesOfAnyEncoding(chooser, entries);
    std::string strChosen;
    const auto confirmed = [&](wxCommandEvent& event) {
        const std::string strName = ApplyDefaultExtension(ChosenPath(chooser), request.strDefaultExt);
        if (request.bMustExist && !IsExistingFile(strName)) {
            MessageRequest refusal;
            refusal.pOwner = &chooser;
            refusal.strTitle = AppTitle();
            refusal.strText = kTextChooseExisting;
            refusal.icon = MessageIcon::Exclamation;
            m_messages.Show(refusal);
            return;
        }
        strChosen = strName;
        event.Skip();  // on to wx, which ends the chooser
    };
    chooser.Bind(wxEVT_BUTTON, confirmed, wxID_OK);
    if (chooser.ShowModal() != wxID_OK || strChosen.empty()) return false;
    strPath = strChosen;
    return true;
}

UiServices DesktopServices() {
    static WxMessageBoxes messages;
    static XdgHelpEngine help;
    static GtkFileChooser chooser(messages);
    return UiServices{&messages, &help, &chooser};
}

std::vector<FilterEntry> TranslateFilter(const std::string& strFilter, const std::string& strInitialName) {
    std::vector<std::string> parts;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nBar = strFilter.find('|', nStart);
        if (nBar == std::string::npos) {
            parts.push_back(strFilter.substr(nStart));
            break;
        }
        parts.push_back(strFilter.substr(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
    std::vector<FilterEntry> entries;
    // An empty label ends the list, as the "||" at its end does.
    for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
        FilterEntry entry;
        entry.strLabel = parts[i];
        std::size_t nPat = 0;
        const std::string& strPatterns = parts[i + 1];
        for (;;) {
            const std::size_t nSemi = strPatterns.find(';', nPat);
            std::string strPattern = strPatterns.substr(nPat, nSemi == std::string::npos ? std::string::npos : nSemi - nPat);
            if (strPattern == "*.*") strPattern = "*";
            if (!strPattern.empty()) entry.patterns.push_back(strPattern);
            if (nSemi == std::string::npos) break;
            nPat = nSemi + 1;
        }
        entries.push_back(std::move(entry));
    }
    const bool bWildcardName = strInitialName.find_first_of("*?") != std::string::npos;
    if (bWildcardName && !entries.empty()) {
        std::vector<std::string>& first = entries.front().patterns;
        if (std::find(first.begin(), first.end(), strInitialName) == first.end()) first.insert(first.begin(), strInitialName);
    }
    return entries;
}

std::string ApplyDefaultExtension(const std::string& strPath, const std::string& strDefaultExt) {
    if (strDefaultExt.empty() || strPath.empty()) return strPath;
    const std::size_t nSlash = strPath.find_last_of('/');
    const std::size_t nDot = strPath.find_last_of('.');
    const bool bHasExt = nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash + 1);
    if (bHasExt) return strPath;
    const std::string strWithExt = strPath + "." + strDefaultExt;
    return IsExistingFile(strWithExt) || !IsExistingFile(strPath) ? strWithExt : strPath;
}

std::string HelpTopicUrl(const std::string& strPath, unsigned long nTopic) {
    std::string strUrl = "file://";
    for (const char ch : strPath) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool bSafe = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (bSafe) {
            strUrl += ch;
        } else {
            char szEscape[4];
            std::snprintf(szEscape, sizeof szEscape, "%%%02X", byte);
            strUrl += szEscape;
        }
    }
    char szTopic[32];
    std::snprintf(szTopic, sizeof szTopic, "#topic-0x%lx", nTopic);
    return strUrl + szTopic;
}

}  // namespace vantrell
