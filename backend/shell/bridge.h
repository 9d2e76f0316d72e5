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

// Starts work on a task of its own and returns at once. The start-up and close hooks use it.
using TaskLauncher = std::function<void(std::function<void()> work)>;

// Hands a page call's work to whatever runs it (the host's CallPool) and returns at once; false
// when it cannot take the call now, which the bridge answers with an error. Tests may run the
// work in place.
using CallLauncher = std::function<bool(std::function<void()> work)>;

// Receives the answer message; called once per message, on the task that ran the call (or on the
// caller's thread for a message rejected before it ran).
using ReplySink = std::function<void(std::string reply)>;

class Bridge {
  public:
    Bridge(App& app, CallLauncher launcher);

    // Decodes and checks one message, then runs its operation through the launcher. A message that
    // cannot be run, or that the launcher cannot take, is answered at once with an error and
    // changes nothing.
    void handle_message(std::string_view message, ReplySink reply);

    // The names of every operation the page can call, in a fixed order.
    static std::vector<std::string> operation_names();

  private:
    App& m_app;
    CallLauncher m_launch;
};

// A launcher that runs every task on a new detached thread, for the hooks' few tasks (never for
// page calls, which a page can send without bound). The application object must outlive every
// task, which holds for the one App that lives until the process ends.
TaskLauncher detached_thread_launcher();

} // namespace morvenhalt
