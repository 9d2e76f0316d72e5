#include "clock_windows.h"
#include "production_ports.h"

#include <windows.h>

#include <algorithm>

namespace morvenhalt {
namespace {

// 100-nanosecond intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;

std::int64_t filetime_ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

// The local offset from UTC in whole seconds at the given UTC instant, by the rules of the
// current time zone (daylight saving time included).
std::int32_t local_offset_seconds(const FILETIME& utc) {
    SYSTEMTIME utc_parts;
    SYSTEMTIME local_parts;
    if (!FileTimeToSystemTime(&utc, &utc_parts) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local_parts)) {
        return 0;
    }
    utc_parts.wMilliseconds = 0;
    local_parts.wMilliseconds = 0;
    FILETIME utc_whole;
    FILETIME local_whole;
    if (!SystemTimeToFileTime(&utc_parts, &utc_whole) ||
        !SystemTimeToFileTime(&local_parts, &local_whole)) {
        return 0;
    }
    return static_cast<std::int32_t>((filetime_ticks(local_whole) - filetime_ticks(utc_whole)) /
                                     10000000);
}

using PreciseTimeFunction = VOID(WINAPI*)(LPFILETIME);
using InterruptTimeFunction = VOID(WINAPI*)(PULONGLONG);

template <typename Function> Function find_function(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) {
        handle = LoadLibraryW(module);
    }
    if (handle == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

class WindowsClock final : public Clock {
  public:
    WindowsClock()
        // Both are newer than Windows 7, which the program still starts on, so they are looked
        // up rather than linked.
        : m_precise_time(find_function<PreciseTimeFunction>(L"kernel32.dll",
                                                            "GetSystemTimePreciseAsFileTime")),
          m_interrupt_time(find_function<InterruptTimeFunction>(
              L"api-ms-win-core-realtime-l1-1-1.dll", "QueryInterruptTime")) {}

    Time now() override {
        FILETIME utc;
        if (m_precise_time != nullptr) {
            m_precise_time(&utc);
        } else {
            GetSystemTimeAsFileTime(&utc);
        }
        const std::int64_t since_unix = filetime_ticks(utc) - kUnixEpochIn100ns;
        std::int64_t seconds = since_unix / 10000000;
        std::int64_t rest = since_unix % 10000000;
        if (rest < 0) {
            rest += 10000000;
            --seconds;
        }
        Time time;
        time.unix_seconds = seconds;
        time.nanoseconds = static_cast<std::int32_t>(rest * 100);
        time.offset_seconds = local_offset_seconds(utc);
        time.monotonic_ns = monotonic_ns();
        return time;
    }

    // Interrupt time and the 64-bit tick count both go on while the computer sleeps and stand
    // still when the wall clock is set, which is what a countdown needs.
    std::int64_t monotonic_ns() override {
        if (m_interrupt_time != nullptr) {
            ULONGLONG interrupt_time = 0;
            m_interrupt_time(&interrupt_time);
            return static_cast<std::int64_t>(interrupt_time) * 100;
        }
        return static_cast<std::int64_t>(GetTickCount64()) * 1000000;
    }

    void sleep_for(std::chrono::milliseconds duration) override {
        std::int64_t left = duration.count();
        while (left > 0) {
            // INFINITE is 0xFFFFFFFF, so one Sleep never asks for more than just below it.
            const auto step = static_cast<DWORD>(std::min<std::int64_t>(left, 0x7FFFFFFF));
            Sleep(step);
            left -= step;
        }
    }

  private:
    PreciseTimeFunction m_precise_time;
    InterruptTimeFunction m_interrupt_time;
};

} // namespace

std::int32_t local_offset_seconds_at(std::int64_t unix_seconds) {
    const auto ticks = static_cast<std::uint64_t>(unix_seconds * 10000000 + kUnixEpochIn100ns);
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return local_offset_seconds(utc);
}

std::shared_ptr<Clock> makeSystemClock() {
    return std::make_shared<WindowsClock>();
}

} // namespace morvenhalt
