#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

namespace morvenhalt {
namespace {

// The lock belongs to this handle, which no started program inherits; the system lets it go when
// the process ends in any way.
class LockFileInstanceLock final : public InstanceLock {
  public:
    ~LockFileInstanceLock() override {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }

    InstanceLockResult take(const std::string& folder) override {
        const std::string path = folder + "\\morvenhalt.lock";
        const std::wstring wide = utf8_to_wide(path);
        // Others may open the file, so that a second copy can try the lock and find it held.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            file = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return {InstanceLockState::Unavailable, path + ": " + last_error_text()};
        OVERLAPPED whole{};
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &whole)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
                error == ERROR_IO_PENDING)
                return {InstanceLockState::HeldElsewhere, {}};
            return {InstanceLockState::Unavailable, path + ": " + system_error_text(error)};
        }
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        m_file = file;
        return {InstanceLockState::Taken, {}};
    }

  private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

} // namespace

std::shared_ptr<InstanceLock> makeSystemInstanceLock() {
    return std::make_shared<LockFileInstanceLock>();
}

} // namespace morvenhalt
