#pragma once

// The parts of the web view that shows our page, made the same way at the start and every time a
// released view is built again. Main thread only.

#include "web_view_shell.h"

#include <webkit2/webkit2.h>

namespace morvenhalt {

inline constexpr const char* kPageScheme = "morvenhalt";
inline constexpr const char* kPageOrigin = "morvenhalt://app/";
inline constexpr const char* kApplicationName = "morvenhalt";

// The view's web context: our scheme served by serve, our own data folders, and under automation
// a context that WebDriver may drive.
WebKitWebContext* make_page_context(const ShellOptions& options,
                                    WebKitURISchemeRequestCallback serve, gpointer data);

// A content manager whose one script is the bridge, told whether the page resumes a view that was
// let go while the window was hidden; the message handlers "morvenhalt" (calls) and
// "morvenhaltWindow" (window commands) are registered, their signals left to the caller.
WebKitUserContentManager* make_page_content(bool resumed);
// Replaces the content manager's script, for a page that is to be loaded again.
void set_page_script(WebKitUserContentManager* content, bool resumed);

// A view with our settings: software rendering, the features the page does not use off.
WebKitWebView* make_page_view(WebKitWebContext* context, WebKitUserContentManager* content,
                              Automation automation);

} // namespace morvenhalt
