#pragma once

// The pieces of the Linux command runner. The engine asks for the Windows commands
// taskkill /F /IM name and cmd /C start "" name; these give the same effect with Linux means,
// and never through a shell: every name and argument is taken literally.

#include "ports.h"

#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// Ends by force (SIGKILL) every process whose image name equals the name, never our own. Exit
// code 0 when every match was ended, 1 when one could not be, 128 when none matched; the output
// reports each process in the manner of taskkill.
CommandResult close_by_image_name(const std::string& name);

// Starts a program found along PATH or at the path given, detached from us, without waiting for
// it; opens anything else (a document, a folder, an address) with xdg-open.
CommandResult start_by_name(const std::string& name);

// Runs a program with an argument vector and waits for it; with CaptureOutput::Yes its standard
// output and standard error go through one pipe into the result's output.
CommandResult run_program(const std::string& program, const std::vector<std::string>& args,
                          CaptureOutput capture);

// The program as execvp would find it: a name with a slash is a path and is not searched; any
// other name is looked for in each folder of PATH in turn (an empty entry is the current folder),
// the first executable regular file winning. nullopt when there is none.
std::optional<std::string> find_program(const std::string& name);

} // namespace morvenhalt
