#pragma once

// Browser mode: the same page, bridge and App as the native window, served over HTTP on the
// loopback address to whatever browser the user opens it in. Nobody else gets in: a random key
// made at every start is part of the one address the program prints, traded for a cookie, and
// checked on every request together with the Host and Origin headers.

#include "web_view_shell.h"

#include <functional>
#include <memory>
#include <string>

namespace morvenhalt {

// Whether the shell stops the program cleanly on Ctrl+C and the system's request to terminate.
// Only the program itself asks for it; tests run many shells in one process.
enum class StopOnSignals { No, Yes };

struct BrowserOptions {
    // 0: any free port.
    int port = 0;
    // Opens the address in a browser once the server listens, and again whenever the program
    // shows its window. Empty: the address is only printed.
    std::function<void(const std::string& address)> open_page;
    // Receives the one line that names the address; empty: the line goes to standard output.
    std::function<void(const std::string& line)> print_line;
    StopOnSignals stop_on_signals = StopOnSignals::No;
};

std::unique_ptr<WebViewShell> makeBrowserShell(BrowserOptions options);

} // namespace morvenhalt
