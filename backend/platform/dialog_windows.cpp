/*
 * Asks a Yes/No question in a message box and turns the button pressed into a QuestionAnswer.
 */
#include "dialog_windows.h"

#include "text_windows.h"

#include <windows.h>

namespace morvenhalt {

QuestionAnswer ask_yes_no_question(HWND main_window, const std::string& title,
                                   const std::string& message) {
    const HWND owner =
        main_window != nullptr && IsWindowVisible(main_window) ? main_window : nullptr;
    const int pressed =
        MessageBoxW(owner, utf8_to_wide(message).c_str(), utf8_to_wide(title).c_str(),
                    MB_YESNO | MB_DEFBUTTON1 | MB_SYSTEMMODAL);
    switch (pressed) {
    case IDYES:
        return QuestionAnswer::Yes;
    case IDNO:
        return QuestionAnswer::No;
    // A box with only Yes and No offers no way to cancel; what arrives here is 0, MessageBoxW's
    // sign of failure.
    default:
        return QuestionAnswer::Failed;
    }
}

} // namespace morvenhalt
