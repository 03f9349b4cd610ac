#include "common/TerminalText.h"

#include <cstdio>

namespace {

std::string Escape(std::string_view text, bool keepLineBreaks) {
    std::string safe;
    safe.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 0x20 && c < 0x7F && c != '\\') ||
            (keepLineBreaks && (c == '\n' || c == '\r' || c == '\t'))) {
            safe += char(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            safe += escaped;
        }
    }
    return safe;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) { return Escape(text, false); }

std::string EscapeConsoleOutput(std::string_view text) { return Escape(text, true); }
