// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalText.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vantrell {

namespace {

// Characters a terminal shows as nothing, or that turn the text around
// them: the C1 controls, zero-width spaces and joiners, the direction
// marks, overrides and isolates, the line and paragraph separators, and
// the byte order mark.
bool IsInvisible(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// The length of the well-formed UTF-8 character at the start of text that
// is worth showing as it is, or 0.
std::size_t ShowableUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t len;
    std::uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || IsInvisible(cp)) return 0;
    return len;
}

}  // namespace

std::string Printable(std::string_view text, bool bUtf8) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch == '\\') {
            shown += "\\\\";
            ++i;
            continue;
        }
        if (ch >= 0x20 && ch < 0x7F) {
            shown += static_cast<char>(ch);
            ++i;
            continue;
        }
        if (bUtf8 && ch >= 0x80) {
            if (const std::size_t len = ShowableUtf8(text.substr(i))) {
                shown.append(text.substr(i, len));
                i += len;
                continue;
            }
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", ch);
        shown += hex;
        ++i;
    }
    return shown;
}

bool LocaleIsUtf8() {
    // Only the character set is asked for, and the program's own locale is
    // put back: messages and numbers stay as they are.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    bool bUtf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        bUtf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return bUtf8;
}

}  // namespace vantrell
