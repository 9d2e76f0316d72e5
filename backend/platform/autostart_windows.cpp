/*
 * Switches start at logon on and off for the current user through one named value under the
 * registry's Run key. Each operation opens the key afresh with the access it needs, checks the
 * open status before using the handle, and lets the RunKey destructor close it. No state is kept
 * between calls, so is_enabled reports what the registry holds at that moment. Enabling and
 * disabling return no value on success and an error text on failure.
 */
#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

namespace morvenhalt {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Morvenhalt";

// The opened Run key, closed on every way out of the operation.
class RunKey {
  public:
    explicit RunKey(REGSAM access)
        : m_status(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &m_key)) {}
    ~RunKey() {
        if (m_status == ERROR_SUCCESS) {
            RegCloseKey(m_key);
        }
    }
    // A copy would close the same handle a second time.
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LSTATUS status() const { return m_status; }
    HKEY get() const { return m_key; }

    // Only a string value counts as the entry; one of any other type is somebody else's.
    bool has_string_value() const {
        // Passing no data buffer asks for the type alone. A missing value makes the query fail and
        // so counts as no entry; the key must have been opened with query access.
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegQueryValueExW(m_key, kValueName, nullptr, &type, nullptr, nullptr);
        return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    }

  private:
    // Must stay declared before m_status: members initialise in this order, and the open call in
    // m_status's initialiser writes the handle here.
    HKEY m_key = nullptr;
    LSTATUS m_status;
};

class WindowsAutoStartStore final : public AutoStartStore {
  public:
    std::optional<std::string> enable() override {
        RunKey key(KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS) {
            return system_error_text(static_cast<unsigned long>(key.status()));
        }
        const ExecutablePath executable = executablePath();
        if (executable.error) {
            return executable.error;
        }
        // Quoted, so that a path with spaces is not read as a program and its arguments.
        const std::wstring data = L"\"" + utf8_to_wide(executable.path) + L"\"";
        // The registry wants the size in bytes with the terminating null included: C:\a.exe is 10
        // characters with its quotes, so (10 + 1) * 2 = 22.
        const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        const LSTATUS status = RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>(data.c_str()), bytes);
        if (status != ERROR_SUCCESS) {
            return system_error_text(static_cast<unsigned long>(status));
        }
        return std::nullopt;
    }

    std::optional<std::string> disable() override {
        // Query access serves the type check and set access the deletion.
        RunKey key(KEY_QUERY_VALUE | KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS) {
            return system_error_text(static_cast<unsigned long>(key.status()));
        }
        // With no string entry there is nothing to remove, so disabling twice succeeds both times.
        if (!key.has_string_value()) {
            return std::nullopt;
        }
        const LSTATUS status = RegDeleteValueW(key.get(), kValueName);
        if (status != ERROR_SUCCESS) {
            return system_error_text(static_cast<unsigned long>(status));
        }
        return std::nullopt;
    }

    // A key that cannot be opened reads as disabled, since this call has no way to report an
    // error.
    bool is_enabled() override {
        RunKey key(KEY_READ);
        return key.status() == ERROR_SUCCESS && key.has_string_value();
    }
};

} // namespace

std::shared_ptr<AutoStartStore> makeSystemAutoStartStore() {
    return std::make_shared<WindowsAutoStartStore>();
}

} // namespace morvenhalt
