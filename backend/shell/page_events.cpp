/*
 * Turns an event into a script for the page and, for one event name, into a desktop notification;
 * the two functions share no state and can be called in either order.
 */
#include "page_events.h"

namespace morvenhalt {
namespace {

// Compact output, with non-ASCII text left as it is. The replace handler matters: by default dump
// throws on invalid UTF-8.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string event_delivery_script(const std::string& name, const nlohmann::json& items) {
    // The page gets a list in either case: 5 becomes [5], while [1,2] stays as it is.
    const nlohmann::json list = items.is_array() ? items : nlohmann::json::array({items});
    // The && makes the script do nothing in a page that hasn't defined the function yet.
    return "window.__morvenhaltDeliver&&window.__morvenhaltDeliver(" + dump(nlohmann::json(name)) +
           "," + dump(list) + ");";
}

std::optional<DesktopNotification> notification_for_event(const std::string& name,
                                                          const nlohmann::json& items) {
    if (name != "show-notification" || !items.is_array() || items.size() != 1) {
        return std::nullopt;
    }
    const auto& payload = items[0];
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto title = payload.find("title");
    const auto message = payload.find("message");
    // Checked before get<std::string>, which throws on any other type.
    if (title == payload.end() || message == payload.end() || !title->is_string() ||
        !message->is_string()) {
        return std::nullopt;
    }
    return DesktopNotification{title->get<std::string>(), message->get<std::string>()};
}

} // namespace morvenhalt
