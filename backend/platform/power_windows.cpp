/*
 * Carries out shutdown, restart, logout, sleep, hibernate and lock through Win32 and turns a
 * failure into readable text. WindowsPowerControl picks the steps for an action, while
 * Win32PowerCalls makes the system calls and gives back plain error codes, 0 meaning success. The
 * power actions first enable the shutdown privilege and go no further when that fails; logging out
 * and locking skip this step. An empty result means that Windows accepted the request, not
 * necessarily that the action has finished.
 */
#include "power_windows.h"
#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

#include <powrprof.h>

namespace morvenhalt {
namespace {

class Win32PowerCalls final : public PowerSystemCalls {
  public:
    unsigned long enable_shutdown_privilege() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            return GetLastError();
        }
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        const bool adjusted =
            LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        // Read before CloseHandle, which could overwrite it. When the lookup fails, the && skips
        // the adjustment, so this is then the lookup's own error.
        const DWORD last_error = GetLastError();
        // AdjustTokenPrivileges "succeeds" also when the token does not hold the privilege at all;
        // only the last error says so.
        DWORD error = 0;
        if (!adjusted || last_error == ERROR_NOT_ALL_ASSIGNED)
            error = last_error;
        CloseHandle(token);
        return error;
    }

    unsigned long exit_windows(unsigned flags, unsigned long reason) override {
        return ExitWindowsEx(flags, reason) ? 0 : GetLastError();
    }

    unsigned long set_suspend_state(bool hibernate) override {
        // The last FALSE leaves wake events enabled, so a timer set to wake the machine still can.
        return SetSuspendState(hibernate ? TRUE : FALSE, FALSE, FALSE) ? 0 : GetLastError();
    }

    unsigned long lock_workstation() override { return LockWorkStation() ? 0 : GetLastError(); }
};

// A planned action of the user's own choosing, as the system's shutdown log records it.
constexpr unsigned long kPlannedReason =
    SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_MINOR_OTHER | SHTDN_REASON_FLAG_PLANNED;

class WindowsPowerControl final : public PowerControl {
  public:
    explicit WindowsPowerControl(std::shared_ptr<PowerSystemCalls> calls)
        : m_calls(std::move(calls)) {}

    std::optional<std::string> perform(SessionAction action) override {
        switch (action) {
        case SessionAction::Shutdown:
            return with_privilege([&] { return exit_windows(EWX_POWEROFF); });
        case SessionAction::Restart:
            return with_privilege([&] { return exit_windows(EWX_REBOOT); });
        case SessionAction::Logout:
            return exit_windows(EWX_LOGOFF);
        case SessionAction::Sleep:
            return with_privilege([&] { return failure(m_calls->set_suspend_state(false)); });
        case SessionAction::Hibernate:
            return with_privilege([&] { return failure(m_calls->set_suspend_state(true)); });
        case SessionAction::Lock:
            return failure(m_calls->lock_workstation());
        }
        return "unknown session action";
    }

  private:
    // Maps the Win32 convention onto the port's: 0 becomes nullopt and, say, 5 (access denied)
    // becomes the system's text for it.
    static std::optional<std::string> failure(unsigned long code) {
        if (code == 0) {
            return std::nullopt;
        }
        return system_error_text(code);
    }

    // A program that hangs when asked to end would hold the machine up with nobody there to
    // answer; one that answers still gets its say.
    std::optional<std::string> exit_windows(unsigned flags) {
        return failure(m_calls->exit_windows(flags | EWX_FORCEIFHUNG, kPlannedReason));
    }

    // The action runs only after the privilege call returned 0, so the message names the privilege
    // rather than the later call that would have failed for lack of it. The privilege stays
    // enabled in the process afterwards, and enabling it again next time does no harm.
    template <typename Action> std::optional<std::string> with_privilege(Action action) {
        if (const unsigned long code = m_calls->enable_shutdown_privilege(); code != 0) {
            return "cannot enable the shutdown privilege: " + system_error_text(code);
        }
        return action();
    }

    std::shared_ptr<PowerSystemCalls> m_calls;
};

} // namespace

std::shared_ptr<PowerSystemCalls> makeWin32PowerCalls() {
    return std::make_shared<Win32PowerCalls>();
}

// calls must not be null: perform dereferences it for every known action.
std::shared_ptr<PowerControl> makeWindowsPowerControl(std::shared_ptr<PowerSystemCalls> calls) {
    return std::make_shared<WindowsPowerControl>(std::move(calls));
}

std::shared_ptr<PowerControl> makeSystemPowerControl() {
    return makeWindowsPowerControl(makeWin32PowerCalls());
}

} // namespace morvenhalt
