/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into UTF-8 messages. Each
 * conversion calls the system twice, first to measure and then to fill a string of exactly that
 * size.
 */
#include "text_windows.h"

#include <windows.h>

#include <climits>

namespace morvenhalt {

std::wstring utf8_to_wide(std::string_view text) {
    // The API takes an int length and treats zero as an error, so empty text and text beyond
    // INT_MAX both give an empty result.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length no terminator is counted: the two bytes of "é" need one wide
    // character.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

// With ALLOCATE_BUFFER the system writes the address of its own buffer through the pointer
// argument, hence the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone,
// as no arguments are passed for them.
std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "system error " + std::to_string(code);
    }
    return wide_to_utf8(text);
}

// Call it right after the failure, on the same thread, before another API call replaces the code.
std::string last_error_text() {
    return system_error_text(GetLastError());
}

} // namespace morvenhalt
