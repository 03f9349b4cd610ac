/*
 * Checks that terminal escaping writes control bytes, backslash and high bytes as lowercase \xNN,
 * while console escaping keeps tab, CR and LF.
 */
#include "common/TerminalText.h"

#include <gtest/gtest.h>

TEST(EscapeForTerminal, FileAndGuestBytesCannotSteerTheTerminal) {
    EXPECT_EQ(EscapeForTerminal("ready"), "ready");
    EXPECT_EQ(EscapeForTerminal("a\x1b[2Jb\n\\\xE9"), "a\\x1b[2Jb\\x0a\\x5c\\xe9");
    // Given an explicit length, the NUL byte is kept and escaped as well.
    EXPECT_EQ(EscapeForTerminal(std::string_view("n\0\x7f\x9b", 4)), "n\\x00\\x7f\\x9b");
    EXPECT_EQ(EscapeForTerminal("a\tb\r\n"), "a\\x09b\\x0d\\x0a");
}

TEST(EscapeConsoleOutput, LineEndsAndTabsOfTheGuestsConsoleStay) {
    EXPECT_EQ(EscapeConsoleOutput("boot\tok\r\n"), "boot\tok\r\n");
    EXPECT_EQ(EscapeConsoleOutput("a\x1b[2Jb\x08\\\xE9\n"), "a\\x1b[2Jb\\x08\\x5c\\xe9\n");
}
