#pragma once

// The pieces of the Linux program control: signalling processes by image name and starting
// programs, never through a shell: every name and argument is taken literally.

#include "ports.h"

#include <optional>
#include <string>

namespace morvenhalt {

struct SignalReport {
    // Set when the processes could not be listed at all.
    std::optional<std::string> error;
    // Processes of that name found still running, and how many of them took the signal.
    int matched = 0;
    int signalled = 0;
    // One line for each that could not be signalled: "PID 42: Operation not permitted".
    std::string failures;
};

// Sends the signal to every process whose image name equals the name, never to our own.
SignalReport signal_processes_named(const std::string& name, int signal);

// Starts a program found along PATH or at the path given, detached from us, without waiting for
// it; opens anything else (a document, a folder, an address) with xdg-open.
CommandResult start_by_name(const std::string& name);

// The program as execvp would find it: a name with a slash is a path and is not searched; any
// other name is looked for in each folder of PATH in turn (an empty entry is the current folder),
// the first executable regular file winning. nullopt when there is none.
std::optional<std::string> find_program(const std::string& name);

} // namespace morvenhalt
