/*
 * Splits command lines into words with one character-at-a-time scanner, shared by SplitLine and
 * the readline quote hook IsQuotedAt so that both follow the same quoting rules. SplitLine feeds a
 * whole line and then ends it. IsQuotedAt feeds only up to an index and asks whether that point
 * lies inside a word with no backslash pending.
 */
#include "cli/Console.h"

namespace cli {
namespace {

// The tokenizer's rules, one character at a time, so that the quote test can stop anywhere.
class WordScanner {
public:
    // A backslash-escaped character is appended whatever it is, blank or quote included, before
    // the state is looked at.
    void Feed(char c) {
        if (fEscaped) {
            fWord += c;
            fEscaped = false;
            return;
        }
        bool blank = c == ' ' || c == '\t';
        switch (fWhere) {
            case Where::kBetween:
                if (blank) return;
                fWord.clear();
                if (c == '"') {
                    fWhere = Where::kQuoted;
                    return;
                }
                fWhere = Where::kWord;
                if (c == '\\') {
                    fEscaped = true;
                } else {
                    fWord += c;
                }
                return;
            case Where::kWord:
                if (blank) {
                    FinishWord();
                } else if (c == '\\') {
                    fEscaped = true;
                } else {
                    fWord += c;  // a double quote inside a plain word is an ordinary character
                }
                return;
            case Where::kQuoted:
                if (c == '"') {
                    // A closing quote ends the word even with no blank after it: the input "a"b
                    // gives the words a and b.
                    FinishWord();
                } else if (c == '\\') {
                    fEscaped = true;
                } else {
                    fWord += c;
                }
                return;
        }
    }

    // Ends the line; returns the open-quote flag.
    bool End() {
        // An unclosed quote still yields its word: "ab gives ab with the flag true. A trailing
        // lone backslash is dropped.
        bool open = fWhere == Where::kQuoted;
        // A quoted word may be empty: "" gives one empty word.
        if (fWhere != Where::kBetween) FinishWord();
        return open;
    }

    bool InsideWordNotEscaping() const { return fWhere != Where::kBetween && !fEscaped; }
    std::vector<std::string>& Words() { return fWords; }

private:
    enum class Where { kBetween, kWord, kQuoted };

    void FinishWord() {
        fWords.push_back(std::move(fWord));
        fWord.clear();
        fWhere = Where::kBetween;
    }

    Where fWhere = Where::kBetween;
    bool fEscaped = false;
    std::string fWord;
    std::vector<std::string> fWords;
};

}  // namespace

SplitResult SplitLine(std::string_view line) {
    WordScanner scanner;
    for (char c : line) scanner.Feed(c);
    SplitResult result;
    result.openQuote = scanner.End();
    result.words = std::move(scanner.Words());
    return result;
}

int IsQuotedAt(char* line, int index) {
    WordScanner scanner;
    // The character at index itself is fed, and the scan stops early at the string's NUL.
    for (int i = 0; i <= index && line[i] != '\0'; ++i) {
        // A line end before index stops feeding, and the state is kept as it was before that line
        // end.
        if (line[i] == '\n' && i < index) break;
        scanner.Feed(line[i]);
    }
    // Gives 1 inside a plain or quoted word, and 0 between words or when the character at index is
    // a backslash.
    return scanner.InsideWordNotEscaping() ? 1 : 0;
}

}  // namespace cli
