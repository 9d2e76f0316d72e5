/*
 * Handles both sides of running one copy per storage folder. The first copy saves the line that
 * browser mode prints in a file and listens for requests to show its window. A later copy sends
 * that request and, if it is only to print, reads the line back from the file; an empty or
 * unreadable file means there is no address.
 */
#include "later_copies.h"

#include "app.h"
#include "storage.h"

#include <cstdio>
#include <functional>

namespace morvenhalt {
namespace {

// Browser mode's line with its address, for a later copy to print. Readable by the user alone,
// as the address carries the run's key.
std::string address_file(const App& app) {
    return joinPath(app.storageFolder(), "morvenhalt.address");
}

void print(const std::function<void(const std::string&)>& print_line, const std::string& line) {
    if (print_line) {
        print_line(line);
    } else {
        // Flushed at once, so that a program reading a pipe gets the line while this one runs on.
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

} // namespace

int hand_over_to_first_copy(App& app, const StartOptions& start) {
    const Ports& ports = app.ports();
    // Sent even by a copy that only prints. There a refusal affects the exit status only if no
    // address is found.
    const auto refused = ask_first_copy_to_show(app.storageFolder());
    const bool prints_only = start.mode == StartMode::Browser && !start.browser.open_page;
    if (prints_only) {
        const auto line = ports.files->read_file(address_file(app));
        if (line && !line->empty()) {
            print(start.browser.print_line, *line);
            return 0;
        }
        ports.diagnostics->line("Morvenhalt already runs on " + app.storageFolder() +
                                ", and not in browser mode: it has no address to open");
        return refused ? 1 : 0;
    }
    if (refused) {
        ports.diagnostics->line("Morvenhalt already runs on " + app.storageFolder() +
                                ", but its window could not be shown: " + *refused);
        return 1;
    }
    return 0;
}

std::unique_ptr<LaterCopies> serve_later_copies(App& app, StartOptions& start) {
    const Ports& ports = app.ports();
    const std::string address = address_file(app);
    // What a copy that ended without tidying up left there is no address of this run.
    if (ports.files->exists(address) != std::optional<bool>(false)) {
        (void)ports.files->write_file_atomically(address, "");
    }
    if (start.mode == StartMode::Browser) {
        // Wraps the caller's printer, copied before it is replaced, so the line is printed first
        // and then saved. The change is made in start itself, so browser mode must be started with
        // these options afterwards; a failed save is ignored.
        start.browser.print_line = [files = ports.files, address,
                                    previous = start.browser.print_line](const std::string& line) {
            print(previous, line);
            (void)files->write_file_atomically(address, line);
        };
    }
    // The callback keeps a reference to app, which must therefore outlive the returned listener.
    auto listening = listen_for_later_copies(app.storageFolder(), [&app] { app.ShowWindow(); });
    if (auto* error = std::get_if<std::string>(&listening)) {
        ports.diagnostics->line("Warning: A later copy of Morvenhalt cannot show this one: " +
                                *error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<LaterCopies>>(listening));
}

} // namespace morvenhalt
