#pragma once

// How a later copy of the program reaches the first one on the same storage folder, which holds
// the folder's lock: it asks the first copy to show its window, and ends. Only the user's own
// processes can ask (a socket readable by the user alone in the private folder on Linux; an event
// of the user's session on Windows), and a request can do nothing but show the window.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace morvenhalt {

// The first copy's end. Listens until it is destroyed.
class LaterCopies {
  public:
    virtual ~LaterCopies() = default;
};

// Starts listening for later copies on the folder; on_show runs on a thread of the listener's own
// for each request. Only the holder of the folder's lock may listen. The system's reason when it
// cannot listen: the program then runs on without the hand-over.
std::variant<std::unique_ptr<LaterCopies>, std::string>
listen_for_later_copies(const std::string& folder, std::function<void()> on_show);

// Asks the first copy on the folder to show its window, waiting a few seconds for it to be ready
// to hear. nullopt when it took the request, else why not.
std::optional<std::string> ask_first_copy_to_show(const std::string& folder);

} // namespace morvenhalt
