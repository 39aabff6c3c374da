// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalText.h"

#include <gtest/gtest.h>

namespace vantrell {
namespace {

// Each case passes text and the bUtf8 flag to Printable and expects the shown string. A byte is
// escaped as a backslash, x and two lowercase hex digits, and a literal backslash is doubled so it
// cannot pass for such an escape. Well-formed UTF-8 is kept only when bUtf8 is true. C1 controls,
// the right-to-left override, cut, overlong and surrogate sequences are escaped byte by byte even
// then.
TEST(TerminalText, WhatATerminalWouldActOnIsEscaped) {
    struct Case {
        const char* what;
        std::string text;
        bool bUtf8;
        std::string shown;
    } const cases[] = {
        {"plain text", "/home/pi/depth.ray", true, "/home/pi/depth.ray"},
        {"an escape sequence", "\x1b[2J", true, "\\x1b[2J"},
        {"a line feed, tab, NUL and DEL", std::string("a\n\tb\0c\x7f", 7), true, "a\\x0a\\x09b\\x00c\\x7f"},
        {"a backslash", "a\\x1b", true, "a\\\\x1b"},
        {"UTF-8 on a UTF-8 terminal", "Tiefe-\xc3\xa4.ray", true, "Tiefe-\xc3\xa4.ray"},
        {"UTF-8 elsewhere", "Tiefe-\xc3\xa4.ray", false, "Tiefe-\\xc3\\xa4.ray"},
        {"a C1 control as UTF-8", "\xc2\x9b" "2J", true, "\\xc2\\x9b" "2J"},
        {"a lone C1 byte", "\x9b" "2J", true, "\\x9b" "2J"},
        {"a right-to-left override", "a\xe2\x80\xae" "b", true, "a\\xe2\\x80\\xae" "b"},
        {"a cut sequence", "\xe2\x82", true, "\\xe2\\x82"},
        {"an overlong slash", "\xc0\xaf", true, "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", true, "\\xed\\xa0\\x80"},
        {"a four-byte character", "\xf0\x9f\x9a\xa2", true, "\xf0\x9f\x9a\xa2"},
    };
    for (const Case& c : cases) {
        // Names the failing case, since every case runs in this one test.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printable(c.text, c.bUtf8), c.shown);
    }
}

}  // namespace
}  // namespace vantrell
