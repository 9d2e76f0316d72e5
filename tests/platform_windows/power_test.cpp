// The Windows power and session actions through a recording seam (nothing here switches the
// Wine prefix off), and the real privilege step.

#include "power_windows.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace morvenhalt {
namespace {

// Stands in for the Win32 layer. Every override appends one line to calls, so a test can compare
// both which calls were made and their order, and then returns a preset error code; the default 0
// means success.
class RecordingCalls final : public PowerSystemCalls {
  public:
    unsigned long enable_shutdown_privilege() override {
        calls.push_back("privilege");
        return privilege_error;
    }
    unsigned long exit_windows(unsigned flags, unsigned long reason) override {
        calls.push_back("ExitWindowsEx " + std::to_string(flags));
        // Kept apart from the call line, so the expected lines carry only the flags and the reason
        // gets its own check.
        reasons.push_back(reason);
        return call_error;
    }
    unsigned long set_suspend_state(bool hibernate) override {
        calls.push_back(std::string("SetSuspendState ") + (hibernate ? "hibernate" : "sleep"));
        return call_error;
    }
    unsigned long lock_workstation() override {
        calls.push_back("LockWorkStation");
        return call_error;
    }

    std::vector<std::string> calls;
    std::vector<unsigned long> reasons;
    // Two separate codes let a test fail the privilege step alone, or let that step pass and fail
    // the call after it.
    unsigned long privilege_error = 0;
    unsigned long call_error = 0;
};

// Must produce the same text as RecordingCalls::exit_windows, or the comparisons with the recorded
// lines fail.
std::string exit_windows(unsigned flags) {
    return "ExitWindowsEx " + std::to_string(flags);
}

// The calls stand in the order expected on success. The tests rely on that order: back() is the
// action's own call, and "privilege", where it is needed, is front().
struct ActionCase {
    SessionAction action;
    std::vector<std::string> calls;
};

const std::vector<ActionCase>& action_cases() {
    static const std::vector<ActionCase> cases = {
        {SessionAction::Shutdown, {"privilege", exit_windows(EWX_POWEROFF | EWX_FORCEIFHUNG)}},
        {SessionAction::Restart, {"privilege", exit_windows(EWX_REBOOT | EWX_FORCEIFHUNG)}},
        {SessionAction::Logout, {exit_windows(EWX_LOGOFF | EWX_FORCEIFHUNG)}},
        {SessionAction::Sleep, {"privilege", "SetSuspendState sleep"}},
        {SessionAction::Hibernate, {"privilege", "SetSuspendState hibernate"}},
        {SessionAction::Lock, {"LockWorkStation"}},
    };
    return cases;
}

TEST(WindowsPower, EachActionMakesItsCallsWithThePrivilegeFirstWhereNeeded) {
    for (const ActionCase& c : action_cases()) {
        SCOPED_TRACE(c.calls.back());
        auto calls = std::make_shared<RecordingCalls>();
        EXPECT_EQ(makeWindowsPowerControl(calls)->perform(c.action), std::nullopt);
        EXPECT_EQ(calls->calls, c.calls);
        // Runs zero times for Sleep, Hibernate and Lock, which record no reason.
        for (const unsigned long reason : calls->reasons) {
            EXPECT_EQ(reason, static_cast<unsigned long>(SHTDN_REASON_MAJOR_OTHER |
                                                         SHTDN_REASON_MINOR_OTHER |
                                                         SHTDN_REASON_FLAG_PLANNED));
        }
    }
}

TEST(WindowsPower, ARefusalIsTheSystemsOwnReason) {
    for (const ActionCase& c : action_cases()) {
        SCOPED_TRACE(c.calls.back());
        auto calls = std::make_shared<RecordingCalls>();
        // Only call_error is set, so the privilege step still succeeds and the failure comes from
        // the action's own call.
        calls->call_error = ERROR_PRIVILEGE_NOT_HELD;
        const auto refused = makeWindowsPowerControl(calls)->perform(c.action);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(*refused, system_error_text(ERROR_PRIVILEGE_NOT_HELD));
        // The comparison above would also hold if both texts were blank. find_first_not_of gives
        // npos for an empty or all-space string, so this line rules that out.
        EXPECT_NE(refused->find_first_not_of(' '), std::string::npos) << "no text at all";
    }
}

TEST(WindowsPower, WithoutThePrivilegeNothingIsTriedAndTheReasonSaysSo) {
    for (const ActionCase& c : action_cases()) {
        // Logout and Lock make no privilege call, so a failure of that step cannot show in them.
        if (c.calls.front() != "privilege") {
            continue;
        }
        SCOPED_TRACE(c.calls.back());
        auto calls = std::make_shared<RecordingCalls>();
        calls->privilege_error = ERROR_NOT_ALL_ASSIGNED;
        EXPECT_EQ(makeWindowsPowerControl(calls)->perform(c.action),
                  "cannot enable the shutdown privilege: " +
                      system_error_text(ERROR_NOT_ALL_ASSIGNED));
        // The recording stops at the privilege step: a call made in spite of its failure would add
        // a second line here.
        EXPECT_EQ(calls->calls, std::vector<std::string>{"privilege"});
    }
}

// Whether our process's token holds the privilege and has it switched on.
std::optional<bool> shutdown_privilege_enabled() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    LUID shutdown{};
    DWORD size = 0;
    // With no buffer this call only reports the size needed, and the second call fills a buffer of
    // that size.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::optional<bool> enabled;
    if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown) &&
        GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        // From here on the list has been read, so a privilege the token does not hold comes out as
        // false; nullopt is left for a token that could not be queried.
        enabled = false;
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
            if (entry.Luid.LowPart == shutdown.LowPart &&
                entry.Luid.HighPart == shutdown.HighPart) {
                // A token can hold a privilege that is switched off, so finding the entry is not
                // enough and its enabled bit decides.
                enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
            }
        }
    }
    CloseHandle(token);
    return enabled;
}

// Acts on the token of the test process itself and reads the result back by a separate query. The
// account running the tests must hold the privilege; nullopt and false both fail the last check.
TEST(WindowsPower, TheRealPrivilegeStepSwitchesTheShutdownPrivilegeOn) {
    EXPECT_EQ(makeWin32PowerCalls()->enable_shutdown_privilege(), 0u);
    EXPECT_EQ(shutdown_privilege_enabled(), true);
}

} // namespace
} // namespace morvenhalt
