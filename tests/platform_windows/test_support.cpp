/*
 * Gives the platform tests scratch folders, whole-file reads and writes, a polling wait and
 * temporary environment changes, mostly over Win32 calls. Scratch folders and environment changes
 * are tied to an object's lifetime: the constructor makes them and the destructor undoes them.
 * Failures to create a folder or write a file are reported to the running test, a file that cannot
 * be opened or a variable that is not set comes back as nullopt, and clean-up ignores errors.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace morvenhalt::testing {

TempFolder::TempFolder(FolderName kind) {
    // Shared by all folders of this process and raised on every attempt, so no two attempts use
    // the same number. With process id 1234 the first plain name ends in "morvenhalt-test-1234-0".
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    std::wstring folder(base, length);
    if (!folder.empty() && folder.back() != L'\\') {
        folder.push_back(L'\\');
    }
    folder += kind == FolderName::CyrillicWithSpace ? L"Морвенхальт тест " : L"morvenhalt-test-";
    folder += std::to_wstring(GetCurrentProcessId()) + L"-";
    // Wine hands out process ids again as soon as they are free, so a folder an earlier test
    // process left behind (one that crashed, or one whose files were still open) may have the
    // name this one would take: the next name is tried.
    for (int attempt = 0;; ++attempt) {
        m_path = folder + std::to_wstring(counter++);
        if (CreateDirectoryW(m_path.c_str(), nullptr)) {
            return;
        }
        const DWORD error = GetLastError();
        // Only a name already in use is worth another try; any other error would come back for the
        // next name too.
        if (error != ERROR_ALREADY_EXISTS || attempt == 1000) {
            ADD_FAILURE() << "cannot create the test folder, error " << error;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    remove_tree(m_path);
}

// Empties the folder depth first, because RemoveDirectoryW removes only empty folders. A file that
// cannot be deleted stays, and so do the folders above it.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> read_bytes(const std::wstring& path) {
    // Sharing for writing lets a test read a file that another program still has open for writing.
    // An empty file gives an empty string, not nullopt.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

// Replaces an existing file. A failed ASSERT returns from this function only, so the calling test
// runs on with the failure recorded.
void write_bytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

std::wstring program_folder() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring helper_program() {
    return program_folder() + L"\\morvenhalt_test_helper.exe";
}

// The condition is called repeatedly and so must bear that. It is tried before the clock is looked
// at, and once more after the limit, so a change during the last 20 ms sleep still counts.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<std::wstring> environment_value(const std::wstring& name) {
    wchar_t buffer[32768];
    // A length of 0 means either an unset variable or an empty one, and only the last error tells
    // them apart; clearing it first keeps an older error from being taken for this call's.
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    return std::wstring(buffer, length);
}

ScopedEnvironment::ScopedEnvironment(const std::wstring& name,
                                     const std::optional<std::wstring>& value)
    : m_name(name), m_previous(environment_value(name)) {
    // The old value was already read in the initializer list. A null value removes the variable
    // instead of setting it to empty.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

// A variable that was unset before is removed again. Objects for the same variable must end in
// reverse order of creation, as nested scopes do, or an inner value is put back last.
ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(m_name.c_str(), m_previous ? m_previous->c_str() : nullptr);
}

} // namespace morvenhalt::testing
