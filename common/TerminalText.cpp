/*
 * Copies bytes through one loop that keeps printable ASCII and writes every other byte, backslash
 * included, as a four-character \xNN escape. The three public functions differ only in which of
 * newline, carriage return and tab also pass unchanged.
 */
#include "common/TerminalText.h"

#include <cstdio>

namespace {

enum class Keep { kPrintable, kLineEnds, kLineBreaks };

std::string Escape(std::string_view text, Keep keep) {
    std::string safe;
    safe.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 0x20 && c < 0x7F && c != '\\') || (keep != Keep::kPrintable && c == '\n') ||
            (keep == Keep::kLineBreaks && (c == '\r' || c == '\t'))) {
            safe += char(c);
        } else {
            char escaped[5];
            // Five bytes hold the four characters and the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            safe += escaped;
        }
    }
    return safe;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) { return Escape(text, Keep::kPrintable); }

std::string EscapeMessageForTerminal(std::string_view text) { return Escape(text, Keep::kLineEnds); }

std::string EscapeConsoleOutput(std::string_view text) { return Escape(text, Keep::kLineBreaks); }
