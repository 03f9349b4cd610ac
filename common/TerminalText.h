// Bytes that a file or the emulated program chose, made safe for the terminal.
#pragma once

#include <string>
#include <string_view>

// Printable ASCII as it is; a backslash and every other byte (control characters, escape
// sequences, Latin-1 or UTF-8 bytes) as \xNN. Every line that prints names from files or text
// from the guest passes them through this.
std::string EscapeForTerminal(std::string_view text);

// The same for a message that repeats words of the input among its own text (the option parser's
// refusals): its line ends stay line ends.
std::string EscapeMessageForTerminal(std::string_view text);

// The same for what the guest writes to a console of its own (the semihosting calls, the
// paravirtual UART): newlines, carriage returns and tabs pass as they are, so that its lines stay
// lines; they move the cursor but change nothing of the terminal's state.
std::string EscapeConsoleOutput(std::string_view text);
