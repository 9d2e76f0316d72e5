#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace morvenhalt {
namespace {

// The system's own words: the caller names the file.
std::string failure() {
    return last_error_text();
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle) {
        close();
        m_handle = handle;
    }
    HANDLE get() const { return m_handle; }
    // Closes now, so the caller can report a failure of the close itself.
    bool close() {
        if (!valid()) {
            return true;
        }
        const bool closed = CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE m_handle;
};

bool write_all(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

class WindowsFileStore final : public FileStore {
  public:
    explicit WindowsFileStore(TemporaryNames names) : m_names(std::move(names)) {}

    std::optional<std::string> read_file(const std::string& path) override {
        // Others may keep the file open for reading or writing, as an editor or a backup
        // program does; the read still sees one whole state because writes replace the file.
        Handle file(CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return std::nullopt;
        }
        // Only a file on a disk, and one of a sane size.
        LARGE_INTEGER size{};
        if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) ||
            static_cast<std::uint64_t>(size.QuadPart) > kMaxStoredFileBytes) {
            return std::nullopt;
        }
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
                return std::nullopt;
            }
            if (got == 0) {
                return bytes;
            }
            // A file that grows while it is read is held to the same bound.
            if (bytes.size() + got > kMaxStoredFileBytes) {
                return std::nullopt;
            }
            bytes.append(buffer, got);
        }
    }

    std::optional<std::string> write_file_atomically(const std::string& path,
                                                     const std::string& bytes) override {
        const std::wstring target = utf8_to_wide(path);
        // In the target's folder, so the final move stays on one volume and cannot turn into a
        // copy. CREATE_NEW opens nothing that is already there, a link included: a name that is
        // taken is passed over for another that nobody could foresee.
        std::wstring temporary;
        Handle file(INVALID_HANDLE_VALUE);
        for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
            temporary = utf8_to_wide(path + std::string(kTemporaryInfix) + m_names());
            file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                return failure();
            }
        }
        if (!file.valid()) {
            return failure();
        }
        if (!write_all(file.get(), bytes)) {
            std::string error = failure();
            file.close();
            DeleteFileW(temporary.c_str());
            return error;
        }
        // The data must be on the disk before the name points at it, or a power cut could leave
        // the new name on an empty file.
        if (!FlushFileBuffers(file.get())) {
            std::string error = failure();
            file.close();
            DeleteFileW(temporary.c_str());
            return error;
        }
        if (!file.close()) {
            std::string error = failure();
            DeleteFileW(temporary.c_str());
            return error;
        }
        if (!MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            std::string error = failure();
            DeleteFileW(temporary.c_str());
            return error;
        }
        return std::nullopt;
    }

    void create_directories(const std::string& path) override {
        const std::wstring wide = utf8_to_wide(path);
        // Skip the root: a drive ("C:\"), a UNC share ("\\server\share\") or a leading
        // separator cannot be created and need not be.
        std::size_t start = 0;
        if (wide.size() >= 2 && wide[1] == L':') {
            start = 2;
        } else if (wide.size() >= 2 && is_separator(wide[0]) && is_separator(wide[1])) {
            const std::size_t server_end = wide.find_first_of(L"\\/", 2);
            start = server_end == std::wstring::npos ? wide.size()
                                                     : wide.find_first_of(L"\\/", server_end + 1);
            if (start == std::wstring::npos) {
                start = wide.size();
            }
        }
        while (start < wide.size() && is_separator(wide[start])) {
            ++start;
        }
        for (std::size_t at = start; at <= wide.size(); ++at) {
            if (at == wide.size() || is_separator(wide[at])) {
                if (at > start && !is_separator(wide[at - 1])) {
                    const std::wstring prefix = wide.substr(0, at);
                    // An existing folder answers ERROR_ALREADY_EXISTS; anything else shows
                    // when the files are written, which is where failures are handled.
                    CreateDirectoryW(prefix.c_str(), nullptr);
                }
            }
        }
    }

    // A folder made under the user's profile takes the profile's access, which is the user's
    // alone: nothing to change, and nothing is loosened.
    void make_private(const std::string&) override {}

    void remove_temporary_files(const std::string& folder,
                                const std::vector<std::string>& files) override {
        const std::wstring base = utf8_to_wide(folder);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                is_temporary_file_name(wide_to_utf8(found.cFileName), files)) {
                DeleteFileW((base + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    std::optional<bool> exists(const std::string& path) override {
        if (GetFileAttributesW(utf8_to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        return std::nullopt;
    }

    std::optional<std::string> rename(const std::string& from, const std::string& to) override {
        // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of leaving a copy.
        if (!MoveFileExW(utf8_to_wide(from).c_str(), utf8_to_wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return "rename " + from + " " + to + ": " + last_error_text();
        }
        return std::nullopt;
    }

  private:
    TemporaryNames m_names;
};

} // namespace

std::shared_ptr<FileStore> makeSystemFileStore(TemporaryNames names) {
    return std::make_shared<WindowsFileStore>(names ? std::move(names)
                                                    : TemporaryNames(random_temporary_suffix));
}

std::shared_ptr<FileStore> makeSystemFileStore() {
    return makeSystemFileStore(nullptr);
}

} // namespace morvenhalt
