#pragma once

// Text at the Win32 boundary: the program keeps UTF-8, Windows takes and gives UTF-16.

#include <string>
#include <string_view>

namespace morvenhalt {

// Invalid UTF-8 becomes U+FFFD, so a bad byte never cuts a path or a message short.
std::wstring utf8_to_wide(std::string_view text);
// Lone surrogates become U+FFFD.
std::string wide_to_utf8(std::wstring_view text);

// The system's message for a Win32 error code, without its trailing line break; a plain
// "system error N" when the system has no text for it.
std::string system_error_text(unsigned long code);
// The text of GetLastError() at the moment of the call.
std::string last_error_text();

} // namespace morvenhalt
