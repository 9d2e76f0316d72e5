#pragma once

#include <string>

namespace morvenhalt {

// Shows desktop notifications through the freedesktop notification service on the session bus.
// Where no bus or no such service runs, a notification is dropped without a word: the event still
// reaches the page. Main thread only.
class DesktopNotifier {
  public:
    void notify(const std::string& title, const std::string& message);
};

} // namespace morvenhalt
