#pragma once

// One copy of the program per storage folder, as the start sees it. The copy that holds the
// folder's lock runs; a later one shows it instead (or, in browser mode that only prints, prints
// the address the first copy printed) and ends without touching the folder.

#include "first_copy.h"
#include "start_options.h"

#include <memory>

namespace morvenhalt {

class App;

// For a copy that found the folder's lock held: hands over to the first copy. The status the
// process ends with.
int hand_over_to_first_copy(App& app, const StartOptions& start);

// For the copy that holds the lock: listens for later copies while the result lives, and keeps
// the line browser mode prints in the folder for them. Null, with a diagnostic line, when the
// hand-over cannot be offered; the program runs on without it.
std::unique_ptr<LaterCopies> serve_later_copies(App& app, StartOptions& start);

} // namespace morvenhalt
