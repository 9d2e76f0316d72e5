// The native window on Linux: GTK 3 with WebKitGTK 4.1. The page is served from memory under our
// own URI scheme, the bridge script is injected before the page's scripts, and page calls arrive
// through a script message handler with reply. GTK and WebKit are touched on the main thread only:
// the context's methods, which the engine calls from any thread and under its lock, post there.
// The page hears when the window hides and shows, so that a hidden page does no work; a window
// that stays hidden lets its view go (view_release.h) and builds it again when shown.

#include "gtk_window_linux.h"
#include "web_view_shell.h"

#include "app.h"
#include "bridge.h"
#include "call_pool.h"
#include "desktop_notifier_linux.h"
#include "main_thread_linux.h"
#include "page_events.h"
#include "view_release.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

class GtkShell;

class GtkShellContext final : public ShellContext {
  public:
    explicit GtkShellContext(GtkShell& shell) : m_shell(shell) {}
    void emit(const std::string& name, const nlohmann::json& items) override;
    void show() override;
    void unminimise() override;
    void hide() override;
    void minimise() override;
    void quit() override;
    QuestionAnswer question(const std::string& title, const std::string& message) override;

  private:
    GtkShell& m_shell;
};

// A one-shot GLib timer on the main loop, at whole seconds so that GLib may wake us together
// with other work.
class MainLoopTimer final : public OneShotTimer {
  public:
    ~MainLoopTimer() override { cancel(); }
    void start(std::chrono::seconds delay, std::function<void()> due) override {
        cancel();
        m_due = std::move(due);
        m_source = g_timeout_add_seconds(
            static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<MainLoopTimer*>(data);
                self->m_source = 0;
                auto due = std::move(self->m_due);
                self->m_due = nullptr;
                if (due) {
                    due();
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }
    void cancel() override {
        if (m_source != 0) {
            g_source_remove(m_source);
            m_source = 0;
        }
        m_due = nullptr;
    }

  private:
    guint m_source = 0;
    std::function<void()> m_due;
};

class GtkShell final : public WebViewShell, private ReleasableView {
  public:
    std::optional<std::string> run(const ShellOptions& options) override;

    // Main thread only, from here on.
    void deliver_event(const std::string& name, const nlohmann::json& items);
    void show_window();
    void hide_window();
    void close_by_program();
    void ask(const std::string& title, const std::string& message,
             std::shared_ptr<std::promise<QuestionAnswer>> answer);
    MainWindow& window() { return *m_window; }
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

  private:
    void start_startup_hook();
    void wait_for_startup();
    void on_page_call(const std::string& message, WebKitScriptMessageReply* reply,
                      JSCContext* context);
    void on_page_loaded();
    void note(const std::string& line);
    void note_calls_while_hidden();
    // The view goes and comes back through the window.
    void release() override;
    void rebuild() override;
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

    const ShellOptions* m_options = nullptr;
    GtkShellContext m_context{*this};
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Bridge> m_bridge;
    DesktopNotifier m_notifier;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_ended{false};

    // Main thread only.
    MainLoopTimer m_release_timer;
    std::unique_ptr<ViewReleaser> m_releaser;
    bool m_hidden = false;
    // The operations the page called since the window was hidden, with their counts: a hidden
    // page should call none, and the diagnostics stream says when it did.
    std::map<std::string, int> m_calls_while_hidden;
    // Events that came while no page could take them, delivered once one has loaded.
    std::deque<std::string> m_waiting_events;

    std::mutex m_startup_mutex;
    std::condition_variable m_startup_changed;
    bool m_startup_done = false;

    // Last, so its workers end before anything they use is destroyed.
    CallPool m_calls{kPageCallWorkers, kMostWaitingPageCalls};
};

void GtkShellContext::emit(const std::string& name, const nlohmann::json& items) {
    post_to_main([shell = &m_shell, name, items] { shell->deliver_event(name, items); });
}

void GtkShellContext::show() {
    post_to_main([shell = &m_shell] { shell->show_window(); });
}

void GtkShellContext::unminimise() {
    post_to_main([shell = &m_shell] { shell->window().unminimise(); });
}

void GtkShellContext::hide() {
    post_to_main([shell = &m_shell] { shell->hide_window(); });
}

void GtkShellContext::minimise() {
    post_to_main([shell = &m_shell] { shell->window().minimise(); });
}

void GtkShellContext::quit() {
    post_to_main([shell = &m_shell] { shell->close_by_program(); });
}

QuestionAnswer GtkShellContext::question(const std::string& title, const std::string& message) {
    // The box is shown by the main loop, so the window's own thread could only wait for itself.
    if (g_main_context_is_owner(g_main_context_default())) {
        return QuestionAnswer::Failed;
    }
    auto answer = std::make_shared<std::promise<QuestionAnswer>>();
    auto result = answer->get_future();
    post_to_main(
        [shell = &m_shell, title, message, answer] { shell->ask(title, message, answer); });
    // A question posted after the window loop ended is never shown: that counts as a failed
    // dialog rather than a caller blocked for good.
    while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (m_shell.ended()) {
            return QuestionAnswer::Failed;
        }
    }
    return result.get();
}

// Enough for any burst a page might miss while it loads; beyond it the oldest go.
constexpr std::size_t kMostWaitingEvents = 64;

void GtkShell::deliver_event(const std::string& name, const nlohmann::json& items) {
    std::string script = event_delivery_script(name, items);
    if (m_window->page_ready()) {
        m_window->evaluate(script);
    } else {
        // A failed save's message, for one, must reach the page that the view shows next.
        if (m_waiting_events.size() == kMostWaitingEvents) {
            m_waiting_events.pop_front();
        }
        m_waiting_events.push_back(std::move(script));
    }
    if (const auto notification = notification_for_event(name, items)) {
        m_notifier.notify(notification->title, notification->message);
    }
}

void GtkShell::show_window() {
    if (m_releaser->released()) {
        // The new page starts out shown and reads everything itself: it needs no event.
        m_hidden = false;
        m_calls_while_hidden.clear();
        m_releaser->window_shown();
        return;
    }
    m_window->show();
    if (m_hidden) {
        m_hidden = false;
        note_calls_while_hidden();
        m_window->evaluate(event_delivery_script("window-shown", nlohmann::json::array()));
    }
    m_releaser->window_shown();
}

void GtkShell::hide_window() {
    m_window->hide();
    if (!m_hidden) {
        m_hidden = true;
        m_calls_while_hidden.clear();
        m_window->evaluate(event_delivery_script("window-hidden", nlohmann::json::array()));
    }
    m_releaser->window_hidden();
}

void GtkShell::note_calls_while_hidden() {
    if (m_calls_while_hidden.empty()) {
        note("the window is shown again; while it was hidden the page called nothing");
        return;
    }
    std::string calls;
    for (const auto& [operation, count] : m_calls_while_hidden) {
        calls += (calls.empty() ? "" : ", ") + operation;
        if (count > 1) {
            calls += " ×" + std::to_string(count);
        }
    }
    note("the window is shown again; while it was hidden the page called " + calls);
}

void GtkShell::on_page_loaded() {
    while (!m_waiting_events.empty()) {
        m_window->evaluate(m_waiting_events.front());
        m_waiting_events.pop_front();
    }
    // A page loaded again while the window is hidden (after a crash) must not start polling.
    if (m_hidden) {
        m_window->evaluate(event_delivery_script("window-hidden", nlohmann::json::array()));
    }
    m_releaser->page_loaded();
}

void GtkShell::release() {
    note("the window has stayed hidden: its web view and WebKit's processes are let go");
    m_window->release_view();
}

void GtkShell::rebuild() {
    note("the window is shown: its web view is built again");
    m_window->rebuild_view();
}

void GtkShell::note(const std::string& line) {
    m_options->bound->ports().diagnostics->line(line);
}

void GtkShell::close_by_program() {
    if (m_ended.load() || m_options->hooks.on_before_close(&m_context)) {
        return;
    }
    m_window->destroy();
}

void GtkShell::ask(const std::string& title, const std::string& message,
                   std::shared_ptr<std::promise<QuestionAnswer>> answer) {
    if (ended()) {
        answer->set_value(QuestionAnswer::Failed);
        return;
    }
    m_window->ask_yes_no(title, message, [answer = std::move(answer)](QuestionAnswer value) {
        answer->set_value(value);
    });
}

void GtkShell::start_startup_hook() {
    std::thread([this] {
        m_options->hooks.on_startup(&m_context);
        std::lock_guard guard(m_startup_mutex);
        m_startup_done = true;
        m_startup_changed.notify_all();
    }).detach();
}

void GtkShell::wait_for_startup() {
    std::unique_lock lock(m_startup_mutex);
    m_startup_changed.wait(lock, [this] { return m_startup_done; });
}

void GtkShell::on_page_call(const std::string& message, WebKitScriptMessageReply* reply,
                            JSCContext* context) {
    if (m_hidden) {
        const auto parsed = nlohmann::json::parse(message, nullptr, false);
        const auto op = parsed.is_object() ? parsed.find("op") : parsed.end();
        const bool named = parsed.is_object() && op != parsed.end() && op->is_string();
        ++m_calls_while_hidden[named ? op->get<std::string>() : std::string("(unnamed)")];
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    m_bridge->handle_message(message, [reply, context](std::string answer) {
        post_to_main([reply, context, answer = std::move(answer)] {
            JSCValue* value = jsc_value_new_string(context, answer.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
        });
    });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    return shell->m_options->hooks.on_before_close(&shell->m_context) ? TRUE : FALSE;
}

std::optional<std::string> GtkShell::run(const ShellOptions& options) {
    m_options = &options;
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::string("cannot open the display: no X11 or Wayland display is reachable");
    }
    m_loop = g_main_loop_new(nullptr, FALSE);

    // A page call waits until the start-up hook has loaded the files, so the page's first reads
    // never see the empty lists of a half-started program.
    m_bridge = std::make_unique<Bridge>(*options.bound, [this](std::function<void()> work) {
        return m_calls.submit([this, work = std::move(work)] {
            wait_for_startup();
            work();
        });
    });

    WindowCallbacks callbacks;
    callbacks.on_page_call = [this](const std::string& message, WebKitScriptMessageReply* reply,
                                    JSCContext* context) { on_page_call(message, reply, context); };
    callbacks.on_delete = &GtkShell::on_delete;
    callbacks.delete_data = this;
    callbacks.on_destroyed = [this] { g_main_loop_quit(m_loop); };
    callbacks.on_dialog_open = [this](bool open) { m_releaser->dialog_open(open); };
    callbacks.on_page_loaded = [this] { on_page_loaded(); };
    callbacks.on_note = [this](const std::string& line) { note(line); };

    const ReleaseDelay delay =
        release_delay_from(g_getenv(kReleaseViewAfterVariable), options.automation);
    if (!delay.problem.empty()) {
        note(delay.problem);
    }
    ReleasableView& view = *this;
    m_releaser = std::make_unique<ViewReleaser>(delay.after, view, m_release_timer);
    m_window = std::make_unique<MainWindow>(options, std::move(callbacks));

    start_startup_hook();
    m_window->load_page();
    g_main_loop_run(m_loop);
    m_ended.store(true, std::memory_order_release);

    options.hooks.on_shutdown(&m_context);
    g_main_loop_unref(m_loop);
    return std::nullopt;
}

} // namespace

std::unique_ptr<WebViewShell> makeWebViewShell() {
    return std::make_unique<GtkShell>();
}

} // namespace morvenhalt
