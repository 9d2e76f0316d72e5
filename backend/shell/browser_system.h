#pragma once

// What the browser-mode server needs of the operating system; each OS implements these in a file
// named for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace morvenhalt {

// Bytes from the system's cryptographic random source; nullopt when it cannot give them.
std::optional<std::vector<std::uint8_t>> system_random_bytes(std::size_t count);

// The page's name for this OS, as window.shell.platform gives it: "linux" or "windows".
extern const char* const kPlatformName;

// Calls on_stop, on a thread of its own, at the first Ctrl+C or request to terminate; a second one
// ends the process at once. For the program's one shell: it changes how the whole process
// handles these signals.
void watch_stop_requests(std::function<void()> on_stop);

} // namespace morvenhalt
