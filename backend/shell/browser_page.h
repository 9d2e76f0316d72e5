#pragma once

// The page as browser mode serves it: the page's own files unchanged, except that index.html
// loads the bridge script, with its HTTP transport, before any script of the page runs. The
// program's own addresses live under a folder no page file can have.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvenhalt {

// The page side of the bridge (bridge.js), compiled in at build time.
extern const char* const kBrowserBridgeScript;

// The folder of the program's own addresses.
inline constexpr std::string_view kProgramFolder = "/.morvenhalt/";
inline constexpr std::string_view kBridgeScriptPath = "/.morvenhalt/bridge.js";
inline constexpr std::string_view kCallPath = "/.morvenhalt/call";
inline constexpr std::string_view kEventsPath = "/.morvenhalt/events";
inline constexpr std::string_view kAnswerPath = "/.morvenhalt/answer";

// index.html with the bridge script's tag as the first element of its head (or at its very
// start when it has none), so it runs before the page's scripts, deferred modules included. The
// tag tells the script its transport and the OS's name ("linux", "windows").
std::string with_bridge_script(std::string_view index_html, std::string_view platform);

// Lower-case hexadecimal, two digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

// The address to print and open: http://127.0.0.1:PORT/?key=KEY
std::string page_address(int port, std::string_view key);

} // namespace morvenhalt
