/*
 * Turns a script file's bytes into command lines with a three-state scan: between lines, in a
 * line, in a comment.
 */
#include "cli/Console.h"

namespace cli {

std::vector<std::string> ParseScript(std::span<const uint8_t> bytes) {
    enum class State { kBetweenLines, kInLine, kInComment };
    State state = State::kBetweenLines;
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t byte : bytes) {
        char c = static_cast<char>(byte);
        // Carriage returns are dropped everywhere, even mid-line, so "ab\r\n" gives ab.
        if (c == '\r') continue;
        switch (state) {
            case State::kBetweenLines:
                if (c == ' ' || c == '\t' || c == '\n') break;
                if (c == '#') {
                    state = State::kInComment;
                } else {
                    line.assign(1, c);
                    state = State::kInLine;
                }
                break;
            case State::kInLine:
                // A "#" ends the line at once: "save x # note" gives "save x " with its trailing
                // blank kept.
                if (c == '\n' || c == '#') {
                    lines.push_back(std::move(line));
                    line.clear();
                    state = c == '#' ? State::kInComment : State::kBetweenLines;
                } else {
                    line += c;
                }
                break;
            case State::kInComment:
                if (c == '\n') state = State::kBetweenLines;
                break;
        }
    }
    // A last line with no newline after it is still kept.
    if (state == State::kInLine) lines.push_back(std::move(line));
    return lines;
}

}  // namespace cli
