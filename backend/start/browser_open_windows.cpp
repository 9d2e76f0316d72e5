/*
 * Opens an address in Edge's app mode if Edge is found and starts, otherwise through the shell's
 * default handler. find_edge() tries the registry and then the usual install folders, and takes
 * the first path that is an existing file. Mind the two meanings of nullopt: not found from
 * find_edge(), success from open_in_browser().
 */
#include "browser_open_windows.h"

#include "command_line_windows.h"
#include "text_windows.h"

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <cwchar>
#include <vector>

namespace morvenhalt {
namespace {

constexpr const wchar_t* kEdgeAppPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// False for a folder and for a path whose attributes cannot be read, so a stale registration is
// passed over.
bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> registered_path(HKEY root) {
    DWORD bytes = 0;
    if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    // The size is in bytes: 20 bytes make 10 characters, and one more zero keeps the text
    // terminated. The second call is still limited to the first call's size, so a value that has
    // grown since then fails and counts as not registered.
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring path(value.data());
    // The value may be written with quotes around it.
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
        path = path.substr(1, path.size() - 2);
    }
    return path;
}

std::wstring environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::vector<wchar_t> value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    // On success the count leaves out the terminator and so stays below size. A count of size or
    // more means the variable grew between the two calls and the buffer does not hold it.
    return written == 0 || written >= size ? std::wstring() : std::wstring(value.data(), written);
}

} // namespace

std::optional<std::wstring> find_edge() {
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (auto path = registered_path(root); path && is_file(*path)) {
            return path;
        }
    }
    for (const wchar_t* folder : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
        const std::wstring base = environment(folder);
        if (base.empty()) {
            continue;
        }
        const std::wstring path = base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (is_file(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> open_in_browser(const std::string& address) {
    if (const auto edge = find_edge()) {
        // CreateProcessW may write to its command line, so this string must not be const. Both
        // parts are quoted, as the path to Edge usually contains spaces.
        std::wstring command_line = utf8_to_wide(quote_windows_argument(wide_to_utf8(*edge)) + " " +
                                                 quote_windows_argument("--app=" + address));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (CreateProcessW(edge->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &process)) {
            // Closing the handles does not end Edge; keeping them would only leak them.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return std::nullopt;
        }
        // Edge that cannot start leaves the default browser to try.
    }
    const std::wstring wide_address = utf8_to_wide(address);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide_address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; the handle type of its result is only
    // historical.
    if (result > 32) {
        return std::nullopt;
    }
    return "no browser could open the page: " + last_error_text();
}

} // namespace morvenhalt
