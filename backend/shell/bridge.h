#pragma once

// The portable half of the page bridge: every call from the page is one JSON message
// {id, op, args}, answered by {id, result} or {id, error}. The bridge checks the operation's name,
// its argument count and types before anything touches the application object, runs the
// operation on a task of its own and hands the answer back as text. It knows no GUI toolkit, so
// every host (the native window, a browser transport) reuses it as it is.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvenhalt {

class App;

// Starts work on a task of its own and returns at once. Production starts a thread per call;
// tests may run the work in place.
using TaskLauncher = std::function<void(std::function<void()> work)>;

// Receives the answer message; called once per message, on the task that ran the call (or on the
// caller's thread for a message rejected before it ran).
using ReplySink = std::function<void(std::string reply)>;

class Bridge {
  public:
    Bridge(App& app, TaskLauncher launcher);

    // Decodes and checks one message, then runs its operation through the launcher. A message that
    // cannot be run is answered at once with an error and changes nothing.
    void handle_message(std::string_view message, ReplySink reply);

    // The names of every operation the page can call, in a fixed order.
    static std::vector<std::string> operation_names();

  private:
    App& m_app;
    TaskLauncher m_launch;
};

// A launcher that runs every call on a new detached thread. The application object must outlive
// every call, which holds for the one App that lives until the process ends.
TaskLauncher detached_thread_launcher();

} // namespace morvenhalt
