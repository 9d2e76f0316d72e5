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

// The body as the service is to get it. A service that reads markup in bodies (it lists
// "body-markup" among its capabilities) gets the text escaped, so that a process name the user
// typed, such as "a<b>&c.exe", shows as typed instead of as broken or hidden markup; any other
// service shows the text as it is and gets it unchanged.
std::string notification_body(const std::string& message, bool service_reads_markup);

} // namespace morvenhalt
