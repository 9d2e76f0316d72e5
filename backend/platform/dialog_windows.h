#pragma once

// The shell's Yes/No question on Windows.

#include "shell_context.h"

#include <string>

struct HWND__;

namespace morvenhalt {

// A system-modal Yes/No message box without an icon, Yes the default button. It is owned by
// main_window while that window is visible, else by nobody, so it never sits behind a hidden
// window. Blocks until answered; Failed when the box cannot be shown.
QuestionAnswer ask_yes_no_question(HWND__* main_window, const std::string& title,
                                   const std::string& message);

} // namespace morvenhalt
