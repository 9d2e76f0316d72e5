#pragma once

// The Windows command line for a program and its arguments: the quoting that the standard
// command-line parser (CommandLineToArgvW, the C runtime's argv) reverses. Pure, so both builds
// test it; it works on UTF-8, whose multi-byte sequences never hold a space, tab, quote or
// backslash.

#include <string>
#include <string_view>
#include <vector>

namespace morvenhalt {

inline std::string quote_windows_argument(std::string_view argument) {
    if (argument.empty()) {
        return "\"\"";
    }
    if (argument.find_first_of(" \t\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and one more escapes the quote itself.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote are doubled so they do not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

inline std::string build_windows_command_line(std::string_view program,
                                              const std::vector<std::string>& arguments) {
    std::string line = quote_windows_argument(program);
    for (const std::string& argument : arguments) {
        line.push_back(' ');
        line += quote_windows_argument(argument);
    }
    return line;
}

} // namespace morvenhalt
