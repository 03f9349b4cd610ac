#include <readline/readline.h>

#include <cstdlib>
#include <cstring>

#include "cli/Console.h"

namespace cli {
namespace {

// readline frees what a generator returns, so candidates must come from malloc.
char* MallocCopy(std::string_view text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

char* CompleteLine(const char* line, const char* text, int state) {
    // readline asks for candidates 0, 1, 2, ... of one completion; state 0 starts a new one.
    static SplitResult split;
    static std::vector<const char*> commandNames;
    if (state == 0) {
        split = SplitLine(line);
        if (*text == '\0') split.words.emplace_back();
    }

    if (split.words.size() <= 1 || split.words.front() == "help") {
        if (state == 0) {
            commandNames.clear();
            size_t length = std::strlen(text);
            for (const Command& command : RegisteredCommands()) {
                if (std::strncmp(command.name, text, length) == 0) {
                    commandNames.push_back(command.name);
                }
            }
        }
        if (static_cast<size_t>(state) >= commandNames.size()) return nullptr;
        return MallocCopy(commandNames[state]);
    }

    // readline's text still holds the quotes and backslashes; the file system wants the word.
    char* candidate = rl_filename_completion_function(split.words.back().c_str(), state);
    if (!candidate || split.openQuote) return candidate;
    std::string escaped;
    for (const char* c = candidate; *c; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\\') escaped += '\\';
        escaped += *c;
    }
    std::free(candidate);
    return MallocCopy(escaped);
}

int DequoteFilenameForLine(const char* line, char** name) {
    if (std::strcmp(*name, ".") == 0 || SplitLine(line).openQuote) return 0;
    std::string plain;
    bool droppedBackslash = false;
    for (const char* c = *name; *c; ++c) {
        if (*c == '\\' && !droppedBackslash) {
            droppedBackslash = true;
            continue;
        }
        plain += *c;
        droppedBackslash = false;
    }
    std::free(*name);
    *name = MallocCopy(plain);
    return 1;
}

}  // namespace cli
