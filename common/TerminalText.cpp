#include "common/TerminalText.h"

#include <cstdio>

std::string EscapeForTerminal(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            safe += char(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            safe += escaped;
        }
    }
    return safe;
}
