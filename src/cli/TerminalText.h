// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside the program (a script's bytes, a path) made safe to
// show on a terminal.
//
// A terminal acts on some bytes instead of showing them: ESC starts a
// sequence that moves the cursor or recolours the screen, a line feed in a
// file name can forge a line of our own output. Such bytes come out as
// \xHH, and a backslash as \\, so what is shown cannot be mistaken for
// anything else and the original bytes can be read back from it.
#pragma once

#include <string>
#include <string_view>

namespace vantrell {

// text with every byte that is not printable written as \xHH. With bUtf8
// (the terminal's character set is UTF-8) a well-formed multibyte
// character stays as it is, unless it is a control or an invisible
// direction mark; without it every byte from 0x80 up is escaped.
std::string Printable(std::string_view text, bool bUtf8);

// Whether the locale the user runs under reads UTF-8.
bool LocaleIsUtf8();

}  // namespace vantrell
