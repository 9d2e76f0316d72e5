// Stands in for msedge.exe in the Wine test of the Windows start: it writes the command line it
// was started with to the file named by MORVENHALT_FAKE_EDGE_LOG, and ends.

#include <windows.h>

#include <string>

int main() {
    wchar_t log_path[1024] = {};
    if (GetEnvironmentVariableW(L"MORVENHALT_FAKE_EDGE_LOG", log_path, 1024) == 0) {
        return 2;
    }
    const wchar_t* command_line = GetCommandLineW();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, command_line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, command_line, -1, text.data(), size, nullptr, nullptr);
    // Written whole under a temporary name, then renamed: the test never reads half a line.
    const std::wstring part = std::wstring(log_path) + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(part.c_str(), log_path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
