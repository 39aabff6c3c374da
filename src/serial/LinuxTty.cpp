// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxTty.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace vantrell {

namespace fs = std::filesystem;

namespace {

// The first line of a small text file, without its line end; nullopt when
// it cannot be read.
std::optional<std::string> FirstLine(const fs::path& file) {
    // A file that cannot be opened, or is empty, gives nullopt; a first line that is blank still
    // gives an empty string, which callers must handle themselves.
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// Builds the decimal "major:minor" form that sysfs dev attributes hold, so that TtyNameOf can
// compare text with text: major 4 and minor 64 give "4:64".
std::string DeviceNumber(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// "64" or "64-95".
bool ParseMinors(const std::string& text, unsigned long& first, unsigned long& last) {
    // Traced for "64-95": stoul reads 64 with used 2, text[2] is '-', rest is "95", and last
    // becomes 95. For "64", used equals the size, so first and last are both 64. Text that is not
    // a number makes stoul throw, which gives false, as does a range such as "95-64" that runs
    // backwards.
    std::size_t used = 0;
    try {
        first = std::stoul(text, &used);
        if (used == text.size()) {
            last = first;
            return true;
        }
        if (text[used] != '-') return false;
        const std::string rest = text.substr(used + 1);
        last = std::stoul(rest, &used);
        return used == rest.size() && first <= last;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> TtyNameOf(const std::string& sysClassTty, dev_t device) {
    const std::string wanted = DeviceNumber(device);
    std::error_code ec;
    // The error_code overloads keep an unreadable or missing directory from throwing: the loop
    // simply ends and the function returns nullopt. The first entry whose dev matches wins.
    for (fs::directory_iterator it(sysClassTty, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::optional<std::string> number = FirstLine(it->path() / "dev");
        if (number && *number == wanted) return it->path().filename().string();
    }
    return std::nullopt;
}

const char* NotASerialLine(dev_t device) {
    // Decides by the device number alone, with no sysfs lookup, so it also works for nodes that
    // sysfs does not name.
    const unsigned maj = major(device);
    const unsigned min = minor(device);
    if (maj == 4 && min < 64) return "a virtual console: the screen and keyboard";
    if (maj == 5 && min == 0) return "the controlling terminal of whoever opens it";
    if (maj == 5 && min == 2) return "the pseudo-terminal multiplexer";
    return nullptr;
}

bool KernelListsTty(const std::string& procRoot, dev_t device) {
    // A drivers file that cannot be read makes the first getline fail, so the answer is false.
    std::ifstream drivers(fs::path(procRoot) / "tty" / "drivers");
    std::string line;
    while (std::getline(drivers, line)) {
        // name, node, major, minors, type: the last three counted from the
        // end, in case a driver's name ever holds a blank.
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // A line with fewer than five fields cannot hold a major and a minor range, and is
        // skipped.
        if (words.size() < 5) continue;
        unsigned long first = 0, last = 0;
        // For a line such as "serial /dev/ttyS 4 64-95 serial", the minors are "64-95" (second
        // from the end) and the major is "4" (third from the end).
        if (!ParseMinors(words[words.size() - 2], first, last)) continue;
        try {
            if (std::stoul(words[words.size() - 3]) != major(device)) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (minor(device) >= first && minor(device) <= last) return true;
    }
    return false;
}

bool IsKernelConsole(const std::string& sysClassTty, const std::string& ttyName) {
    // The checks run from cheapest to dearest: the name itself, then the tty's own console
    // attribute, then the list of active consoles.
    if (ttyName == "console") return true;
    const std::optional<std::string> attribute = FirstLine(fs::path(sysClassTty) / ttyName / "console");
    // Only the first character is looked at, so any text that begins with 'Y' counts.
    if (attribute && !attribute->empty() && (*attribute)[0] == 'Y') return true;
    const std::optional<std::string> active = FirstLine(fs::path(sysClassTty) / "console" / "active");
    if (!active) return false;
    std::istringstream names(*active);
    for (std::string name; names >> name;) {
        if (name == ttyName) return true;
    }
    return false;
}

bool IsMiniUart(const std::string& sysClassTty, const std::string& ttyName) {
    std::error_code ec;
    // The filename of the driver link's target is the driver's name. A missing link sets ec, and
    // the function answers false.
    const fs::path driver = fs::read_symlink(fs::path(sysClassTty) / ttyName / "device" / "driver", ec);
    return !ec && driver.filename() == "bcm2835-aux-uart";
}

// The range 136 to 143 is inclusive at both ends.
bool IsPseudoTerminal(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

namespace {

// A whole decimal number of at most limit, or nothing.
std::optional<std::uint32_t> NumberIn(const fs::path& file, unsigned long limit) {
    const std::optional<std::string> text = FirstLine(file);
    if (!text) return std::nullopt;
    try {
        std::size_t used = 0;
        const unsigned long value = std::stoul(*text, &used);
        // Trailing text, such as "16ms", is rejected because used must cover the whole line. A
        // value above limit, or one too large for stoul, also gives nullopt.
        if (used == text->size() && value <= limit) return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

fs::path LatencyTimerOf(const std::string& sysClassTty, const std::string& ttyName) {
    return fs::path(sysClassTty) / ttyName / "device" / "latency_timer";
}

fs::path FifoTriggerOf(const std::string& sysClassTty, const std::string& ttyName) {
    return fs::path(sysClassTty) / ttyName / "rx_trig_bytes";
}

bool WriteAttribute(const fs::path& file, const std::string& text) {
    // Opening with in|out neither truncates nor creates the file. An attribute the driver lacks
    // therefore fails here, and no stray file is left in the tree.
    std::ofstream out(file, std::ios::in | std::ios::out);
    out << text << '\n';
    // A write that sysfs refuses shows up when the stream flushes, so the stream's state is read
    // only after the flush.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

TtyReceivePath ReceivePathOf(const std::string& sysClassTty, const std::string& ttyName) {
    TtyReceivePath path;
    const fs::path device = fs::path(sysClassTty) / ttyName / "device";
    std::error_code ec;
    // When the link is missing, ec is set and usb stays false unless a latency attribute is found.
    const std::string subsystem = fs::read_symlink(device / "subsystem", ec).filename().string();
    path.usb = !ec && (subsystem == "usb-serial" || subsystem == "usb");
    path.latencyTimerMs = NumberIn(LatencyTimerOf(sysClassTty, ttyName), 255);
    if (path.latencyTimerMs) path.usb = true;  // only FTDI's USB driver has the attribute
    path.fifoTrigger = NumberIn(FifoTriggerOf(sysClassTty, ttyName), 256);
    return path;
}

std::vector<TtyAttributeChange> ShortenReceivePath(const std::string& sysClassTty, const std::string& ttyName,
                                                   TtyReceivePath& path) {
    std::vector<TtyAttributeChange> changes;
    auto shorten = [&changes](const fs::path& file, const std::optional<std::uint32_t>& now) {
        // An attribute that is absent, or that already reads 1 or less, is left alone and is not
        // recorded.
        if (!now || *now <= 1) return;
        // The driver takes the nearest level it has; a write it refuses
        // (no permission, a UART without a FIFO) leaves the old one.
        if (WriteAttribute(file, "1")) changes.push_back({file.string(), std::to_string(*now)});
    };
    shorten(FifoTriggerOf(sysClassTty, ttyName), path.fifoTrigger);
    shorten(LatencyTimerOf(sysClassTty, ttyName), path.latencyTimerMs);
    // The attributes are read again, because the driver may settle on a level other than 1. With
    // no changes, path keeps what the caller passed in.
    if (!changes.empty()) path = ReceivePathOf(sysClassTty, ttyName);
    return changes;
}

void RestoreAttributes(const std::vector<TtyAttributeChange>& changes) {
    // The before text is the number as it was parsed, so the write puts back the decimal value,
    // not the file's raw line. Failed writes are ignored.
    for (const TtyAttributeChange& change : changes) WriteAttribute(change.path, change.before);
}

std::optional<pid_t> FlockHolder(const std::string& procRoot, dev_t fileSystem, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 8459 00:1a:3 0 EOF": the file system's
    // major and minor in hex, then the inode. A waiter's line has "->"
    // after the number and is not a holder.
    std::ifstream locks(fs::path(procRoot) / "locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, file;
        long pid = 0;
        // A waiter's line reads "->" where the type would be, so it fails this test. POSIX locks
        // are skipped here too.
        if (!(fields >> number >> type) || type != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> file)) continue;
        unsigned int fsMajor = 0, fsMinor = 0;
        unsigned long long fileInode = 0;
        char colon1 = 0, colon2 = 0;
        std::istringstream id(file);
        // The major and minor are read in hex, and the inode in decimal, matching the form
        // "00:1a:3".
        if (!(id >> std::hex >> fsMajor >> colon1 >> fsMinor >> colon2 >> std::dec >> fileInode)) continue;
        if (colon1 != ':' || colon2 != ':' || pid <= 0) continue;
        // The first holder that matches is returned.
        if (makedev(fsMajor, fsMinor) == fileSystem && fileInode == static_cast<unsigned long long>(inode)) {
            return static_cast<pid_t>(pid);
        }
    }
    return std::nullopt;
}

// TASK_COMM_LEN, less its terminating NUL.
constexpr std::size_t kCommLength = 15;

std::string DescribeProcess(const std::string& procRoot, pid_t pid) {
    std::string text = "process " + std::to_string(pid);
    const fs::path process = fs::path(procRoot) / std::to_string(pid);
    std::optional<std::string> name = FirstLine(process / "comm");
    if (!name || name->empty()) return text;
    // The kernel keeps 15 characters of a name ("vantrell-gatewa"); the
    // program's own first argument has the rest, when it is the same name.
    if (name->size() == kCommLength) {
        std::ifstream cmdline(process / "cmdline", std::ios::binary);
        std::string first;
        // Only the first NUL-terminated argument is read. A missing cmdline leaves first empty,
        // and the name is kept.
        std::getline(cmdline, first, '\0');
        const std::string base = fs::path(first).filename().string();
        if (base.size() > name->size() && base.compare(0, name->size(), *name) == 0) name = base;
    }
    // Any process may call itself anything, escape sequences included,
    // and the name goes to a person's terminal.
    text += " (";
    for (const char ch : *name) {
        const auto byte = static_cast<unsigned char>(ch);
        // Printable ASCII is passed through. Any other byte becomes four characters: ESC, 0x1B, is
        // written as "\x1b".
        if (byte >= 0x20 && byte < 0x7F) {
            text += ch;
        } else {
            static const char kHex[] = "0123456789abcdef";
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text + ")";
}

}  // namespace vantrell
