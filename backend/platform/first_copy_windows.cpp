/*
 * Passes the request to show the window through a named event. Both ends derive the same name from
 * the folder; the first copy waits on that event in a thread, and a later copy opens it, trying
 * again until a deadline, and sets it. Nothing travels back, so success for the later copy means
 * that the event was set, not that on_show has run.
 */
#include "first_copy.h"

#include "text_windows.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace morvenhalt {
namespace {

// An event of the user's own session, named for the folder: the same folder, whatever its letter
// case, gives the same name.
std::wstring event_name(const std::string& folder) {
    std::wstring wide = utf8_to_wide(folder);
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : wide) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t hex[17];
    // Writes the 64-bit hash as 16 digits from the last to the first, taking the low four bits
    // each time: a hash of 0x2f gives fourteen zeros, then "2f".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[i] = L"0123456789abcdef"[hash & 15];
    hex[16] = L'\0';
    return std::wstring(L"Local\\Morvenhalt-show-") + hex;
}

class EventListener final : public LaterCopies {
  public:
    EventListener(HANDLE show, HANDLE stop, std::function<void()> on_show)
        : m_show(show), m_stop(stop), m_thread([this, on = std::move(on_show)] { serve(on); }) {}

    ~EventListener() override {
        // The thread must have ended before the handles it waits on are closed, hence the join in
        // between.
        SetEvent(m_stop);
        m_thread.join();
        CloseHandle(m_show);
        CloseHandle(m_stop);
    }

  private:
    void serve(const std::function<void()>& on_show) {
        const HANDLE handles[2] = {m_stop, m_show};
        // When both are signalled the lower index is reported, so stop wins over a waiting
        // request. Any result but m_show's, a failed wait included, ends the loop.
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            on_show();
    }

    HANDLE m_show;
    HANDLE m_stop;
    std::thread m_thread;
};

} // namespace

std::variant<std::unique_ptr<LaterCopies>, std::string>
listen_for_later_copies(const std::string& folder, std::function<void()> on_show) {
    // Auto-reset: each request wakes the listener once.
    const HANDLE show = CreateEventW(nullptr, FALSE, FALSE, event_name(folder).c_str());
    if (show == nullptr)
        return "cannot make the event for later copies: " + last_error_text();
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        std::string error = "cannot make an event: " + last_error_text();
        CloseHandle(show);
        return error;
    }
    return std::unique_ptr<LaterCopies>(
        std::make_unique<EventListener>(show, stop, std::move(on_show)));
}

std::optional<std::string> ask_first_copy_to_show(const std::string& folder) {
    const std::wstring name = event_name(folder);
    // The first copy takes the lock a moment before it listens: give it that moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (const HANDLE show = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
            const bool set = SetEvent(show) != 0;
            // Taken before CloseHandle, which may change the last error.
            std::string error = set ? std::string() : last_error_text();
            CloseHandle(show);
            if (set)
                return std::nullopt;
            return "cannot ask the first copy: " + error;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return "the first copy does not listen: " + last_error_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace morvenhalt
