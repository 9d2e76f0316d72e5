#include "commands_windows.h"
#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>

namespace morvenhalt {
namespace {

// Image names compare as Windows compares file names: without regard to letter case. A trailing
// "*" matches any rest, as it does for taskkill /IM, so the request reaches what the forced
// close would end.
bool image_name_matches(const wchar_t* image, const std::wstring& wanted) {
    if (!wanted.empty() && wanted.back() == L'*') {
        const auto prefix = static_cast<int>(wanted.size() - 1);
        const auto length = static_cast<int>(wcslen(image));
        return length >= prefix &&
               CompareStringOrdinal(image, prefix, wanted.c_str(), prefix, TRUE) == CSTR_EQUAL;
    }
    return CompareStringOrdinal(image, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The ids of every process of that image name but ours, or the system's reason for failing to
// list them.
struct ProcessIdsNamed {
    std::vector<DWORD> ids;
    std::optional<std::string> error;
};

ProcessIdsNamed process_ids_named(const std::wstring& name) {
    ProcessIdsNamed found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        found.error = "cannot list the processes: " + last_error_text();
        return found;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != self && image_name_matches(entry.szExeFile, name)) {
            found.ids.push_back(entry.th32ProcessID);
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return found;
}

struct WindowSearch {
    const std::vector<DWORD>* process_ids;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (std::find(search->process_ids->begin(), search->process_ids->end(), owner) !=
        search->process_ids->end()) {
        search->windows.push_back(window);
    }
    return TRUE;
}

// Ends programs with exactly the commands taskkill /F /IM and cmd /C start, whose own output is
// what a failure reports; asks them to close the way the user's click on the close box does.
class WindowsProgramControl final : public ProgramControl {
  public:
    CommandResult close_by_force(const std::string& image_name) override {
        return run_command("taskkill", {"/F", "/IM", image_name}, CaptureOutput::Yes);
    }

    std::optional<std::string> ask_to_close(const std::string& image_name) override {
        const ProcessIdsNamed found = process_ids_named(utf8_to_wide(image_name));
        if (found.error) {
            return found.error;
        }
        if (found.ids.empty()) {
            return "no process named \"" + image_name + "\" is running";
        }
        // Every top-level window, shown or hidden: a program that lives in the tray keeps a
        // hidden one, and its WM_CLOSE is how it is asked to end.
        WindowSearch search{&found.ids, {}};
        EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
        if (search.windows.empty()) {
            return "no process named \"" + image_name + "\" has a window to close";
        }
        std::optional<std::string> last_failure;
        std::size_t posted = 0;
        for (HWND window : search.windows) {
            // Posted, not sent: a program that is busy or asks the user must not hold us up.
            if (PostMessageW(window, WM_CLOSE, 0, 0)) {
                ++posted;
            } else {
                last_failure = last_error_text();
            }
        }
        if (posted == 0) {
            return "could not ask \"" + image_name + "\" to close: " + last_failure.value_or("");
        }
        return std::nullopt;
    }

    CommandResult start(const std::string& name) override {
        return run_command("cmd", {"/C", "start", "", name}, CaptureOutput::No);
    }
};

} // namespace

std::shared_ptr<ProgramControl> makeSystemProgramControl() {
    return std::make_shared<WindowsProgramControl>();
}

} // namespace morvenhalt
