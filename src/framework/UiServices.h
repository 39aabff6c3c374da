// SPDX-License-Identifier: GPL-3.0-or-later
// The seams between the dialogs and the desktop: message boxes, the help
// engine and the file chooser.
//
// A program runs on the real ones (DesktopServices); tests hand in fakes
// that record what a user would have seen and answer for a user. A program
// with seams of its own (ports, pauses) extends UiServices with them, so a
// dialog sees one set of seams. Everything a dialog does that blocks on a
// person goes through here.
#pragma once

#include <functional>
#include <string>
#include <vector>

class wxWindow;

namespace vantrell {

enum class MessageIcon { Exclamation, Stop };

// One message box: modal, owned by pOwner, with a single OK button.
struct MessageRequest {
    wxWindow* pOwner = nullptr;
    std::string strTitle;
    std::string strText;
    MessageIcon icon = MessageIcon::Exclamation;
    bool bSystemModal = false;  // kept above every other window
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Returns when the user has dismissed the box.
    virtual void Show(const MessageRequest& request) = 0;
};

class HelpEngine {
public:
    virtual ~HelpEngine() = default;
    // Asks for nTopic of strHelpFile. False when the engine cannot be
    // started or the file is not there; the caller tells the user. An
    // engine that learns only later that it failed calls onLateFailure
    // then, on the UI thread.
    virtual bool ShowTopic(const std::string& strHelpFile, unsigned long nTopic,
                           std::function<void()> onLateFailure) = 0;
};

// An open-file chooser request, in the program's own terms.
struct FileChooserRequest {
    wxWindow* pOwner = nullptr;
    std::string strFilter;       // "Label|pattern|Label|pattern||"
    std::string strDefaultExt;   // added to a typed name without one
    std::string strInitialName;  // a wildcard here narrows the first filter
    bool bMustExist = true;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Runs the chooser modally. True with the chosen file's full path in
    // strPath when the user confirmed; false, strPath untouched, otherwise.
    virtual bool ChooseOpenFile(const FileChooserRequest& request, std::string& strPath) = 0;
};

struct UiServices {
    MessageBoxes* pMessages = nullptr;
    HelpEngine* pHelp = nullptr;
    FileChooser* pChooser = nullptr;
};

// Real message boxes, xdg-open for help and the GTK chooser.
UiServices DesktopServices();

// The GTK file chooser. A name without an extension gets the request's
// default extension before the must-exist check (ApplyDefaultExtension); a
// name that still names no file is refused with the chooser's own message,
// through messages, and the chooser stays open. Names are bytes: one that
// is not UTF-8 is listed by the filters and chosen as it is on the disk.
class GtkFileChooser final : public FileChooser {
public:
    explicit GtkFileChooser(MessageBoxes& messages) : m_messages(messages) {}
    bool ChooseOpenFile(const FileChooserRequest& request, std::string& strPath) override;

private:
    MessageBoxes& m_messages;
};

inline constexpr char kTextChooseExisting[] = "Please choose an existing file.";

// One filter entry as the chooser shows it: a label and its patterns.
struct FilterEntry {
    std::string strLabel;
    std::vector<std::string> patterns;
};

// Splits a "Label|pattern|...||" filter into entries for a Linux chooser.
// A wildcard initial name ("*.ray") is added to the first entry's patterns,
// since GTK's chooser takes no wildcard as a name, and "*.*" becomes "*"
// (every file, as the label promises, not only names with a dot).
std::vector<FilterEntry> TranslateFilter(const std::string& strFilter, const std::string& strInitialName);

// The name the chooser returned, with strDefaultExt appended when the name
// has no extension of its own, as the dialog the chooser stands in for
// does: "both" means "both.id" when that file exists (also beside a file
// "both"), and "both" only when it exists and "both.id" does not. A name
// that names neither gets the extension, and is refused as "both.id".
std::string ApplyDefaultExtension(const std::string& strPath, const std::string& strDefaultExt);

// A file: URL for strPath (absolute), with unsafe bytes percent-encoded and
// the help topic as its fragment: "#topic-0x20066".
std::string HelpTopicUrl(const std::string& strPath, unsigned long nTopic);

}  // namespace vantrell
