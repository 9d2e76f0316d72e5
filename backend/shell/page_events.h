#pragma once

// Events on their way to the page, in a form any host can use.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace morvenhalt {

// The script a host evaluates in the page to hand an event to its listeners. Texts that are not
// UTF-8 are carried with U+FFFD in place of the bad bytes.
std::string event_delivery_script(const std::string& name, const nlohmann::json& items);

struct DesktopNotification {
    std::string title;
    std::string message;
};

// The desktop notification an event asks for: "show-notification" with one object whose
// "title" and "message" are texts; nullopt for any other event or shape.
std::optional<DesktopNotification> notification_for_event(const std::string& name,
                                                          const nlohmann::json& items);

} // namespace morvenhalt
