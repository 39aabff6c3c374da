// SPDX-License-Identifier: GPL-3.0-or-later
#include "DatagramCheck.h"

#include <gtest/gtest.h>

namespace vantrell {
namespace {

TEST(DatagramCheck, OnePlainDatagramPassesAndEverythingElseSaysWhereItIsWrong) {
    const std::string eighteen = "90 0F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10";
    struct Case {
        const char* what;
        std::string script;
        bool bOk;
        std::string text;  // exactly
    } const cases[] = {
        {"keystroke", "86 21 01 FE", true, "one datagram of 4 bytes (attribute byte 21: 3 + 1)"},
        {"autopilot status", "84 06 2D 5A 02 00 FE 00 08", true, "one datagram of 9 bytes (attribute byte 06: 3 + 6)"},
        {"the shortest", "10 00 01", true, "one datagram of 3 bytes (attribute byte 00: 3 + 0)"},
        {"the longest", eighteen, true, "one datagram of 18 bytes (attribute byte 0F: 3 + 15)"},
        {"laid out over lines, with a byte order mark", "\xEF\xBB\xBF" "86 21\r\n\t01  FE\n", true,
         "one datagram of 4 bytes (attribute byte 21: 3 + 1)"},
        {"every plain form", "0x86 +21 1h -2", true, "one datagram of 4 bytes (attribute byte 21: 3 + 1)"},
        {"a typo", "86 2l 01 FE", false,
         "token 2 '2l' (line 1, column 4) is not a byte written as 86, 0x86 or 86h (at most two hex digits)"},
        {"more than two digits, on the next line", "86 21 01\r\n1234", false,
         "token 4 '1234' (line 2, column 1) is not a byte written as 86, 0x86 or 86h (at most two hex digits)"},
        {"the first of several", "x86 21 G1 FE 0x", false,
         "token 1 'x86' (line 1, column 1) is not a byte written as 86, 0x86 or 86h (at most two hex digits), "
         "nor are 2 more"},
        {"a control byte, shown escaped", "86 \x1b 01 FE", false,
         "token 2 '\\x1b' (line 1, column 4) is not a byte written as 86, 0x86 or 86h (at most two hex digits)"},
        {"a long token, cut short", "86 " + std::string(100, 'Z'), false,
         "token 2 '" + std::string(24, 'Z') +
             "...' (line 1, column 4) is not a byte written as 86, 0x86 or 86h (at most two hex digits)"},
        {"nothing", "", false, "the script holds no bytes; a datagram has 3 to 18"},
        {"white space alone", " \r\n", false, "the script holds no bytes; a datagram has 3 to 18"},
        {"too short for any", "86 21", false, "the script holds 2 bytes; a datagram has at least 3"},
        {"a byte too few", "86 21 01", false,
         "the script holds 3 bytes, but its attribute byte 21 makes a datagram of 4 (3 + 1)"},
        {"a byte too many", "86 21 01 FE\nFF", false,
         "the script holds 5 bytes, but its attribute byte 21 makes a datagram of 4 (3 + 1); the first one too "
         "many is token 5 'FF' (line 2, column 1)"},
        {"two datagrams in one script", "86 21 01 FE 86 21 01 FE", false,
         "the script holds 8 bytes, but its attribute byte 21 makes a datagram of 4 (3 + 1); the first one too "
         "many is token 5 '86' (line 1, column 13)"},
        {"the longest attribute, too few", "90 0F 01", false,
         "the script holds 3 bytes, but its attribute byte 0F makes a datagram of 18 (3 + 15)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DatagramVerdict verdict = CheckDatagram(c.script, true);
        EXPECT_EQ(verdict.bOk, c.bOk);
        EXPECT_EQ(verdict.strText, c.text);
    }
}

}  // namespace
}  // namespace vantrell
