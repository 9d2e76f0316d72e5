// The program the command runner's tests start. Modes, by the first argument:
//   echo ARGS...   writes each argument as the standard parser split it, one "[arg]" per line
//   streams        writes to standard output and standard error in turn, and raw bytes
//   exit N         ends with exit code N
//   stdin          reads standard input to its end and writes how many bytes came
//   (nothing)      writes the file "<own path>.ran" and stays running for up to two minutes,
//                  so a test can see it started and then end it
//   window READY SAVED
//                  makes a top-level window (not shown), writes READY, and on WM_CLOSE writes
//                  SAVED, as a program saving its work would, and ends with exit code 0
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

void write_to(DWORD stream, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

std::string utf8(const wchar_t* text) {
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), needed, nullptr, nullptr);
    narrow.resize(narrow.empty() ? 0 : narrow.size() - 1);
    return narrow;
}

int stay_running() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    const std::wstring marker = std::wstring(path, length) + L".ran";
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    Sleep(120000);
    return 0;
}

void write_file(const wchar_t* path, const std::string& bytes) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
}

const wchar_t* g_saved_file = nullptr;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        write_file(g_saved_file, "saved\n");
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int run_window(const wchar_t* ready_file, const wchar_t* saved_file) {
    g_saved_file = saved_file;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MorvenhaltTestHelper";
    if (RegisterClassW(&window_class) == 0) {
        return 102;
    }
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"helper", WS_OVERLAPPEDWINDOW, 0,
                                  0, 100, 100, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) {
        return 103;
    }
    // Gives up after two minutes, so a failed test leaves nothing running for long.
    SetTimer(window, 1, 120000, nullptr);
    write_file(ready_file, "ready\n");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) {
            return 104;
        }
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return 100;
    }
    const std::wstring mode = count > 1 ? arguments[1] : L"";
    if (mode == L"echo") {
        for (int index = 2; index < count; ++index) {
            write_to(STD_OUTPUT_HANDLE, "[" + utf8(arguments[index]) + "]\n");
        }
        return 0;
    }
    if (mode == L"streams") {
        write_to(STD_OUTPUT_HANDLE, "out1 ");
        write_to(STD_ERROR_HANDLE, "err1 ");
        write_to(STD_OUTPUT_HANDLE, "out2\r\n");
        write_to(STD_ERROR_HANDLE, std::string("\xff\xfe raw\n"));
        return 0;
    }
    if (mode == L"exit" && count > 2) {
        return _wtoi(arguments[2]);
    }
    if (mode == L"stdin") {
        char buffer[4096];
        DWORD got = 0;
        unsigned long total = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
               got > 0) {
            total += got;
        }
        write_to(STD_OUTPUT_HANDLE, std::to_string(total));
        return 0;
    }
    if (mode == L"window" && count > 3) {
        return run_window(arguments[2], arguments[3]);
    }
    if (mode.empty()) {
        return stay_running();
    }
    return 101;
}
