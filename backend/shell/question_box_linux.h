#pragma once

// The program's Yes/No question as a GTK message box: modal, above the given window (or on its
// own when none is shown), Yes as the default. Main thread only.

#include "shell_context.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace morvenhalt {

// Shows the box and returns; done gets Yes or No once answered (a dismissed box is No), or
// Failed should the box go without an answer.
void show_question_box(GtkWindow* parent, const std::string& title, const std::string& message,
                       std::function<void(QuestionAnswer)> done);

} // namespace morvenhalt
