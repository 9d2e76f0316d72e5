#include "gtk_window_linux.h"

#include "page_files.h"
#include "page_scheme_linux.h"
#include "page_view_linux.h"
#include "question_box_linux.h"
#include "resident_memory_linux.h"
#include "version.h"
#include "window_edges_linux.h"

#include <malloc.h>

#include <memory>

namespace morvenhalt {
namespace {

// A view built again shows the window at the latest this long after it was asked to show.
constexpr guint kShowAfterRebuildMs = 1500;
// After the view goes, when the pages of its libraries are given back, and once more.
constexpr guint kGiveBackAfterSeconds = 5;
constexpr guint kGiveBackAgainAfterSeconds = 55;
// Once a page has loaded, when the pages start-up touched are given back: past the splash and
// the main view's first drawing.
constexpr guint kGiveBackAfterLoadSeconds = 10;

gchar* string_of(JSCValue* value) {
    return jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
}

GdkPixbuf* pixbuf_from_png(const std::vector<std::uint8_t>& png) {
    if (png.empty()) {
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

void clear_source(guint& source) {
    if (source != 0) {
        g_source_remove(source);
        source = 0;
    }
}

} // namespace

MainWindow::MainWindow(const ShellOptions& options, WindowCallbacks callbacks)
    : m_options(options), m_callbacks(std::move(callbacks)) {
    create_window();
    create_context();
    create_view(false);
}

MainWindow::~MainWindow() {
    clear_source(m_show_timer);
    clear_source(m_reload_timer);
    clear_source(m_give_back_timer);
    if (!m_destroyed && m_window != nullptr) {
        gtk_widget_destroy(m_window);
    }
    g_clear_object(&m_content);
    g_clear_object(&m_context);
}

void MainWindow::create_context() {
    m_context = make_page_context(m_options, &MainWindow::serve_page_file, this);
    if (m_options.automation == Automation::On) {
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(&MainWindow::on_automation_started), this);
    }
}

void MainWindow::create_view(bool resumed) {
    m_content = make_page_content(resumed);
    g_signal_connect(m_content, "script-message-with-reply-received::morvenhalt",
                     G_CALLBACK(&MainWindow::on_call), this);
    g_signal_connect(m_content, "script-message-with-reply-received::morvenhaltWindow",
                     G_CALLBACK(&MainWindow::on_command), this);

    m_view = make_page_view(m_context, m_content, m_options.automation);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    g_signal_connect(m_view, "close", G_CALLBACK(&MainWindow::on_view_close), this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(&MainWindow::on_web_process_terminated), this);
    // The engine's own menu (reload, back) has no place in an application window.
    g_signal_connect(m_view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) { return TRUE; }),
                     nullptr);
    gtk_widget_add_events(GTK_WIDGET(m_view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
    g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(&MainWindow::on_motion), this);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
}

void MainWindow::create_window() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_options.title.c_str());
    gtk_window_set_default_size(window, m_options.width, m_options.height);
    gtk_window_set_decorated(window, m_options.frame == WindowFrame::System);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = pixbuf_from_png(m_options.icon_png)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(m_callbacks.on_delete),
                     m_callbacks.delete_data);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
}

void MainWindow::load_page() {
    if (m_view != nullptr) {
        webkit_web_view_load_uri(m_view, kPageOrigin);
    }
}

void MainWindow::show() {
    if (m_destroyed || m_show_when_loaded) {
        return;
    }
    show_now();
}

void MainWindow::show_now() {
    m_show_when_loaded = false;
    clear_source(m_show_timer);
    gtk_widget_show_all(m_window);
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::unminimise() {
    if (!m_destroyed && !m_show_when_loaded) {
        gtk_window_deiconify(GTK_WINDOW(m_window));
    }
}

void MainWindow::hide() {
    if (!m_destroyed) {
        m_show_when_loaded = false;
        clear_source(m_show_timer);
        gtk_widget_hide(m_window);
    }
}

void MainWindow::release_view() {
    if (m_destroyed || m_view == nullptr) {
        return;
    }
    m_show_when_loaded = false;
    clear_source(m_show_timer);
    clear_source(m_reload_timer);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    // The window holds the view's only reference: destroying it closes the page, and WebKit ends
    // the web process that served it.
    gtk_widget_destroy(GTK_WIDGET(m_view));
    m_view = nullptr;
    m_page_ready = false;
    m_has_press = false;
    m_hover_on_edge = false;
    g_clear_object(&m_content);
    // A WebDriver session lives in the context, so under automation only the view goes.
    if (m_options.automation == Automation::Off) {
        g_signal_handlers_disconnect_by_data(m_context, this);
        g_clear_object(&m_context);
    }
    // What WebKit freed in this process goes back to the system instead of waiting in the heap
    // for a view that may not come for hours. A little later, once its processes have ended and
    // its libraries are mapped by this process alone, so do the pages of them it kept resident;
    // once more after a minute, for a machine so busy that the processes took that long to end.
    malloc_trim(0);
    give_back_later(kGiveBackAfterSeconds, 2);
}

void MainWindow::give_back_later(guint seconds, int times) {
    clear_source(m_give_back_timer);
    m_give_backs_left = times;
    m_give_back_timer = g_timeout_add_seconds(seconds, on_give_back_due, this);
}

gboolean MainWindow::on_give_back_due(gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const GivenBack given = give_back_idle_memory();
    if (self->m_callbacks.on_note) {
        self->m_callbacks.on_note(
            "resident pages of read-only files given back: " + std::to_string(given.dropped) +
            " ranges dropped, " + std::to_string(given.reclaimed) + " reclaimed, " +
            std::to_string(given.refused) + " refused");
    }
    self->m_give_back_timer =
        --self->m_give_backs_left > 0
            ? g_timeout_add_seconds(kGiveBackAgainAfterSeconds, on_give_back_due, self)
            : 0;
    return G_SOURCE_REMOVE;
}

void MainWindow::rebuild_view() {
    if (m_destroyed || m_view != nullptr) {
        return;
    }
    // The new view needs the pages about to be given back.
    clear_source(m_give_back_timer);
    if (m_context == nullptr) {
        create_context();
    }
    create_view(true);
    m_show_when_loaded = true;
    clear_source(m_show_timer);
    m_show_timer = g_timeout_add(
        kShowAfterRebuildMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindow*>(data);
            self->m_show_timer = 0;
            self->show_now();
            return G_SOURCE_REMOVE;
        },
        this);
    load_page();
}

void MainWindow::minimise() {
    if (!m_destroyed) {
        gtk_window_iconify(GTK_WINDOW(m_window));
    }
}

void MainWindow::toggle_maximise() {
    if (m_destroyed) {
        return;
    }
    if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    } else {
        gtk_window_maximize(GTK_WINDOW(m_window));
    }
}

void MainWindow::destroy() {
    if (!m_destroyed) {
        gtk_widget_destroy(m_window);
    }
}

void MainWindow::evaluate(const std::string& script) {
    if (m_destroyed || m_view == nullptr || !m_page_ready) {
        return;
    }
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::ask_yes_no(const std::string& title, const std::string& message,
                            std::function<void(QuestionAnswer)> done) {
    if (m_destroyed) {
        done(QuestionAnswer::Failed);
        return;
    }
    // Owned by the main window while that is visible, so it opens above it.
    show_question_box(gtk_widget_get_visible(m_window) ? GTK_WINDOW(m_window) : nullptr, title,
                      message, std::move(done));
}

bool MainWindow::from_our_page() const {
    if (m_view == nullptr) {
        return false;
    }
    const gchar* uri = webkit_web_view_get_uri(m_view);
    return uri != nullptr && g_str_has_prefix(uri, kPageOrigin);
}

void MainWindow::serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    answer_page_request(request, static_cast<MainWindow*>(data)->m_options.page, kPageOrigin);
}

gboolean MainWindow::on_call(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (!self->from_our_page()) {
        webkit_script_message_reply_return_error_message(reply,
                                                         "calls are taken from our page only");
        return TRUE;
    }
    gchar* text = string_of(value);
    if (text == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "a call must be a JSON text");
        return TRUE;
    }
    std::string message(text);
    g_free(text);
    self->m_callbacks.on_page_call(message, reply, jsc_value_get_context(value));
    return TRUE;
}

gboolean MainWindow::on_command(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    gchar* text = string_of(value);
    if (text != nullptr && self->from_our_page()) {
        self->on_window_command(text);
    }
    g_free(text);
    return FALSE;
}

void MainWindow::on_window_command(const std::string& command) {
    if (command == "minimise") {
        minimise();
    } else if (command == "toggle-maximise") {
        toggle_maximise();
    } else if (command == "drag") {
        begin_drag();
    } else if (command == "dialog-open" || command == "dialog-closed") {
        if (m_callbacks.on_dialog_open) {
            m_callbacks.on_dialog_open(command == "dialog-open");
        }
    }
}

void MainWindow::begin_drag() {
    if (m_destroyed || !m_has_press) {
        return;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(m_last_press.button),
                               static_cast<gint>(m_last_press.x_root),
                               static_cast<gint>(m_last_press.y_root), m_last_press.time);
    m_has_press = false;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->m_page_ready = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    self->m_page_ready = true;
    // Start-up touches much that the window does not run again: GTK's and WebKit's set-up, the
    // GL driver WebKit probes and never draws with, the program's reading of its files. Those
    // pages of the libraries stay mapped for the life of the process unless let go; whatever
    // the window runs later comes back from the page cache at its first use.
    self->give_back_later(kGiveBackAfterLoadSeconds, 1);
    if (!self->m_shown_once || self->m_show_when_loaded) {
        self->m_shown_once = true;
        self->show_now();
    }
    if (self->m_callbacks.on_page_loaded) {
        self->m_callbacks.on_page_loaded();
    }
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Ended on our own request: nothing was lost.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    self->m_page_ready = false;
    if (self->m_callbacks.on_note) {
        self->m_callbacks.on_note(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                      ? "the page's web process went over its memory limit and "
                                        "was ended; the page is loaded again"
                                      : "the page's web process crashed; the page is loaded again");
    }
    self->reload_after_crash();
}

void MainWindow::reload_after_crash() {
    const auto wait = m_reload_backoff.after_crash(ReloadBackoff::Clock::now());
    // The user has seen the start-up already: the page comes back as a resumed view does.
    set_page_script(m_content, true);
    clear_source(m_reload_timer);
    if (wait.count() == 0) {
        load_page();
        return;
    }
    m_reload_timer = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindow*>(data);
            self->m_reload_timer = 0;
            self->load_page();
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    // The window shows our page and nothing else: no navigation away, no new windows.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
        g_str_has_prefix(uri, kPageOrigin)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

namespace {

bool resizable_by_edges(const ShellOptions& options, GtkWidget* window) {
    return options.frame == WindowFrame::None && !gtk_window_is_maximized(GTK_WINDOW(window));
}

} // namespace

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS) {
        return FALSE;
    }
    self->m_last_press = *event;
    self->m_has_press = true;
    if (event->button == 1 && resizable_by_edges(self->m_options, self->m_window)) {
        if (const auto edge = resize_edge_at(self->m_window, event->x, event->y)) {
            gtk_window_begin_resize_drag(
                GTK_WINDOW(self->m_window), *edge, static_cast<gint>(event->button),
                static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const auto edge = resizable_by_edges(self->m_options, self->m_window)
                          ? resize_edge_at(self->m_window, event->x, event->y)
                          : std::nullopt;
    const bool changed =
        edge.has_value() != self->m_hover_on_edge || (edge && *edge != self->m_hover_edge);
    if (changed) {
        GdkWindow* target = gtk_widget_get_window(widget);
        if (edge) {
            GdkCursor* cursor =
                gdk_cursor_new_from_name(gdk_window_get_display(target), resize_cursor_name(*edge));
            gdk_window_set_cursor(target, cursor);
            if (cursor != nullptr) {
                g_object_unref(cursor);
            }
            self->m_hover_edge = *edge;
        } else {
            gdk_window_set_cursor(target, nullptr);
        }
        self->m_hover_on_edge = edge.has_value();
    }
    // At an edge the press resizes, so the page need not see the motion there.
    return edge ? TRUE : FALSE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kApplicationName);
    webkit_application_info_set_version(info, MORVENHALT_VERSION_MAJOR, MORVENHALT_VERSION_MINOR,
                                        MORVENHALT_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session drives the one view we have.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) {
                         return static_cast<MainWindow*>(window)->m_view;
                     }),
                     data);
}

void MainWindow::on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Only a WebDriver session that ends closes the view this way; the program ends with it.
    if (self->m_options.automation == Automation::On) {
        self->destroy();
    }
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    clear_source(self->m_show_timer);
    clear_source(self->m_reload_timer);
    self->m_destroyed = true;
    self->m_page_ready = false;
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_callbacks.on_destroyed) {
        self->m_callbacks.on_destroyed();
    }
}

} // namespace morvenhalt
