/*
 * Table-driven tests of the console's line handling. They cover SplitLine splitting a line into
 * words under quote and backslash rules and flagging an unclosed quote, and IsQuotedAt judging one
 * character by index. They also cover DequoteFilenameForLine rewriting a completed file name in
 * place, and ParseScript reducing script bytes to command lines. Each test walks an array of cases
 * and tags any failure with its input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cli/Console.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Words words;
    // True when the line ends inside a quote that was never closed.
    bool openQuote;
};

TEST(SplitLine, FollowsTheQuotingRules) {
    // A quote opens only at the start of a word, so "ab\"cd\"" stays one word. A closing quote
    // ends a word, so "\"ab\"cd" gives two. A lone trailing backslash is dropped.
    const SplitCase kCases[] = {
        {"", {}, false},
        {" \t ", {}, false},
        {"install  a.prc\tb.pdb ", {"install", "a.prc", "b.pdb"}, false},
        {"a \"b c\" d\\ e", {"a", "b c", "d e"}, false},
        {"\"ab\"cd", {"ab", "cd"}, false},
        {"ab\"cd\"", {"ab\"cd\""}, false},
        {"\"\"", {""}, false},
        {"\"ab\\\"c", {"ab\"c"}, true},
        {"mount \"my card", {"mount", "my card"}, true},
        {"x \"", {"x", ""}, true},
        {"\\", {""}, false},
        {"a\\", {"a"}, false},
        {"\\\\x \\\"y", {"\\x", "\"y"}, false},
        {"\"a b\" ", {"a b"}, false},
    };
    for (const SplitCase& c : kCases) {
        cli::SplitResult result = cli::SplitLine(c.line);
        EXPECT_EQ(result.words, c.words) << "line: " << c.line;
        EXPECT_EQ(result.openQuote, c.openQuote) << "line: " << c.line;
    }
}

TEST(IsQuotedAt, AnswersForEachCharacterKind) {
    struct Case {
        const char* line;
        int index;
        bool quoted;
    };
    const Case kCases[] = {
        {"ab cd", 1, true},          // ordinary character of a word
        {"ab cd", 2, false},         // blank between words
        {"ab \"c d\"", 3, true},     // opening quote
        {"ab \"c d\"", 5, true},     // blank inside quotes
        {"ab \"c d\"", 7, false},    // closing quote
        {"a\\ b", 1, false},         // the backslash itself
        {"a\\ b", 2, true},          // the blank it takes literally
        {"\"a\nb c", 5, true},       // a newline ends the scan inside the quote
        {"a \nb", 3, false},         // ... and the answer is the state at the newline
    };
    for (const Case& c : kCases) {
        // Copied so that data() hands IsQuotedAt a writable buffer, not the literal itself.
        std::string line = c.line;
        EXPECT_EQ(cli::IsQuotedAt(line.data(), c.index) != 0, c.quoted)
            << "line: " << c.line << " index " << c.index;
    }
}

TEST(DequoteFilename, DropsEscapesOutsideOpenQuotes) {
    struct Case {
        const char* line;
        const char* name;
        const char* result;
        int answer;
    };
    // The answer is 0 for "." and for a line left inside an open quote; in both cases the name
    // comes back unchanged.
    const Case kCases[] = {
        {"install my\\ fi", "my\\ file.prc", "my file.prc", 1},
        {"install a", "back\\\\slash", "back\\slash", 1},
        {"install a", "plain", "plain", 1},
        {"install a", ".", ".", 0},
        {"install \"my fi", "my\\ file", "my\\ file", 0},
    };
    for (const Case& c : kCases) {
        // The name is passed by address and released with free, so it is heap-allocated with
        // strdup.
        char* name = strdup(c.name);
        EXPECT_EQ(cli::DequoteFilenameForLine(c.line, &name), c.answer) << c.name;
        EXPECT_STREQ(name, c.result);
        std::free(name);
    }
}

TEST(ParseScript, KeepsCommandLinesAndDropsComments) {
    struct Case {
        std::string bytes;
        Words lines;
    };
    // A '#' anywhere starts a comment, even inside a word. Leading blanks are trimmed but trailing
    // ones kept, and blank or comment-only lines are dropped.
    const Case kCases[] = {
        {"# set-up\n\n  install a.prc\nmount card.img # the card\n",
         {"install a.prc", "mount card.img "}},
        {"  reset\r\n# only a comment\r\n\r\ninstall a.prc #x\r\nrotate",
         {"reset", "install a.prc ", "rotate"}},
        {"mount my#card.img\n", {"mount my"}},
        {"", {}},
        {"\t\n \r\n", {}},
        {"a\tb  \n", {"a\tb  "}},
        {"last", {"last"}},
        {"#no newline", {}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const Case& c : kCases) {
        // Sized by size(), not by a terminator, so the case with an embedded NUL keeps all four
        // bytes.
        std::span bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(cli::ParseScript(bytes), c.lines) << "script: " << c.bytes;
    }
}

}  // namespace
