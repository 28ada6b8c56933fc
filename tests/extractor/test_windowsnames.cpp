// The names Windows cannot hold, made into ones it can: the rule is plain text work, so it is
// checked on every platform; the Windows writer applies it (test_destination_win.cpp).

#include "common/destination.h"

#include <gtest/gtest.h>

TEST(WindowsNames, NamesWindowsCannotHoldAreMadeSafe)
{
    struct Case
    {
        const char* name;
        const char* safe;
    };
    for (const Case& c : {
             // Device names, in any case, with or without an extension.
             Case{"CON", "_CON"},
             Case{"con.txt", "_con.txt"},
             Case{"Nul.tar.gz", "_Nul.tar.gz"},
             Case{"AUX", "_AUX"},
             Case{"prn.", "prn_"}, // the dot gone, no device is named
             Case{"COM1", "_COM1"},
             Case{"com9.log", "_com9.log"},
             Case{"LPT1", "_LPT1"},
             Case{"lpt9.x", "_lpt9.x"},
             Case{"CON .txt", "_CON .txt"},
             // Not device names.
             Case{"COM0", "COM0"},
             Case{"COM10", "COM10"},
             Case{"CONSOLE", "CONSOLE"},
             Case{"icon.png", "icon.png"},
             Case{"NULL", "NULL"},
             // A stream, and what Windows refuses outright.
             Case{"report.txt:hidden", "report.txt_hidden"},
             Case{"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
             Case{"tab\there\x01", "tab_here_"},
             // Trailing dots and spaces, which Windows would drop.
             Case{"name.", "name_"},
             Case{"name. .", "name___"},
             Case{"trailing ", "trailing_"},
             Case{".hidden", ".hidden"},
             Case{"\xD0\x9F\xD1\x80\xD0\xB8.txt", "\xD0\x9F\xD1\x80\xD0\xB8.txt"},
         })
        EXPECT_EQ(corvanta::extractor::windowsSafeName(c.name), c.safe) << c.name;
}
