/*
 * Lists the image names of the running processes from a toolhelp snapshot, one entry per process,
 * so a program running twice appears twice.
 */
#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

#include <tlhelp32.h>

namespace morvenhalt {
namespace {

class WindowsProcessLister final : public ProcessLister {
  public:
    std::optional<std::vector<std::string>> list_image_names() override {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        PROCESSENTRY32W entry;
        // Process32FirstW fails unless the structure's size is set beforehand.
        entry.dwSize = sizeof entry;
        BOOL more = Process32FirstW(snapshot, &entry);
        // The error is consulted only when the first call found nothing, and before CloseHandle
        // can change it: an empty snapshot gives an empty list, another failure gives nullopt.
        const bool listed = more || GetLastError() == ERROR_NO_MORE_FILES;
        while (more) {
            // szExeFile is the image name as Windows shows it, in its own letter case.
            names.push_back(wide_to_utf8(entry.szExeFile));
            entry.dwSize = sizeof entry;
            more = Process32NextW(snapshot, &entry);
        }
        CloseHandle(snapshot);
        if (!listed) {
            return std::nullopt;
        }
        return names;
    }
};

} // namespace

std::shared_ptr<ProcessLister> makeSystemProcessLister() {
    return std::make_shared<WindowsProcessLister>();
}

} // namespace morvenhalt
