/*
 * Turns the command line into start options in one pass over the arguments, changing a copy of the
 * defaults. A later --port replaces an earlier one, and the first bad port ends the pass with an
 * error text instead of options.
 */
#include "start_options.h"

#include <charconv>

namespace morvenhalt {

std::variant<StartOptions, std::string> read_start_options(const std::vector<std::string>& args,
                                                           StartOptions defaults) {
    StartOptions start = std::move(defaults);
    constexpr std::string_view kPort = "--port=";
    for (const std::string& arg : args) {
        if (arg == "--automation") {
            start.automation = Automation::On;
        } else if (arg == "--browser") {
            // Asked for by name, browser mode serves and prints; opening a browser is the
            // Windows start's own habit.
            start.mode = StartMode::Browser;
            start.tray = browser_mode_tray();
            start.browser.open_page = nullptr;
        } else if (arg.starts_with(kPort)) {
            const std::string_view digits = std::string_view(arg).substr(kPort.size());
            int port = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), port);
            // The end is checked because from_chars stops at the first character it cannot use:
            // "80a" yields 80 without an error, yet is refused here. "70000" fits an int and fails
            // on the range.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                port < 1 || port > 65535) {
                return "--port needs a port number from 1 to 65535, got \"" + std::string(digits) +
                       "\"";
            }
            start.browser.port = port;
        }
    }
    return start;
}

} // namespace morvenhalt
