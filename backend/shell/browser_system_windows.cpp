/*
 * Draws random bytes from the system generator and turns console events into one stop call;
 * Windows runs the handler on a thread of its own, so the two sides share mutex-guarded and atomic
 * globals.
 */
#include "browser_system.h"

#include <windows.h>

#include <bcrypt.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

std::mutex g_stop_mutex;
std::function<void()> g_on_stop;
std::atomic<int> g_requests{0};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // fetch_add returns the count before this event: the first gets 0 and goes on, the second gets
    // 1 and ends the process here.
    if (g_requests.fetch_add(1) > 0) {
        std::_Exit(1);
    }
    std::function<void()> on_stop;
    {
        std::lock_guard guard(g_stop_mutex);
        on_stop = g_on_stop;
    }
    if (on_stop) {
        std::thread(std::move(on_stop)).detach();
    }
    // TRUE keeps Ctrl+C from the default handler, which would end the process while on_stop still
    // runs.
    return TRUE;
}

} // namespace

std::optional<std::vector<std::uint8_t>> system_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        return std::nullopt;
    }
    return bytes;
}

const char* const kPlatformName = "windows";

void watch_stop_requests(std::function<void()> on_stop) {
    {
        // Stored before the handler is registered, so the first event already finds it.
        std::lock_guard guard(g_stop_mutex);
        g_on_stop = std::move(on_stop);
    }
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

} // namespace morvenhalt
