#pragma once

// GTK and WebKit are single-threaded: every call into them from another thread is posted to the
// main loop through these helpers, which return at once (post) or wait for the result (call).

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace morvenhalt {

// Queues work for the thread that runs the default main context, also when called on that thread.
// Posts run in the order they were posted: GLib dispatches sources of equal priority in the order
// they were added.
inline void post_to_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs work on the main thread and waits for its result. Never call it while holding a lock that
// the main thread may wait for.
template <typename Result> Result call_on_main(std::function<Result()> work) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto result = promise->get_future();
    post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
    return result.get();
}

} // namespace morvenhalt
