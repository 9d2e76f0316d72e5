#include "gtk_window_linux.h"

#include "bridge_script.h"
#include "page_files.h"
#include "page_scheme_linux.h"
#include "version.h"
#include "window_edges_linux.h"

#include <memory>

namespace morvenhalt {
namespace {

constexpr const char* kScheme = "morvenhalt";
constexpr const char* kPageOrigin = "morvenhalt://app/";
constexpr const char* kApplicationName = "morvenhalt";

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

std::string data_folder(const char* base) {
    return std::string(base) + "/" + kApplicationName;
}

} // namespace

MainWindow::MainWindow(const ShellOptions& options, WindowCallbacks callbacks)
    : m_options(options), m_callbacks(std::move(callbacks)) {
    create_view();
    create_window();
}

MainWindow::~MainWindow() {
    if (!m_destroyed && m_window != nullptr) {
        gtk_widget_destroy(m_window);
    }
    g_clear_object(&m_content);
    g_clear_object(&m_context);
}

void MainWindow::create_view() {
    // Local storage (the page's theme) lives in our own folder under the XDG data home, so it
    // persists across runs and never mixes with another program's.
    const std::string data = data_folder(g_get_user_data_dir());
    const std::string cache = data_folder(g_get_user_cache_dir());
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One page from memory: nothing is worth caching beyond what it holds itself.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(m_context, kScheme, &MainWindow::serve_page_file, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    const bool automation = m_options.automation == Automation::On;
    if (automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(&MainWindow::on_automation_started), this);
    }

    m_content = webkit_user_content_manager_new();
    const gchar* const allow[] = {"morvenhalt://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
    g_signal_connect(m_content, "script-message-with-reply-received::morvenhalt",
                     G_CALLBACK(&MainWindow::on_call), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, "morvenhalt",
                                                                           nullptr);
    // With reply for its JSCValue argument; the reply itself is left to WebKit (undefined).
    g_signal_connect(m_content, "script-message-with-reply-received::morvenhaltWindow",
                     G_CALLBACK(&MainWindow::on_command), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        m_content, "morvenhaltWindow", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    // Software rendering: the page is a plain form, and the GPU path costs most of the memory and
    // the idle CPU of the web process.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Features the page does not use, off so the engine never allocates for them.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", m_content,
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect(m_view, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    g_signal_connect(m_view, "close", G_CALLBACK(&MainWindow::on_view_close), this);
    // The engine's own menu (reload, back) has no place in an application window.
    g_signal_connect(m_view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) { return TRUE; }),
                     nullptr);
    gtk_widget_add_events(GTK_WIDGET(m_view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
    g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(&MainWindow::on_motion), this);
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
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(m_callbacks.on_delete),
                     m_callbacks.delete_data);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
}

void MainWindow::load_page() {
    webkit_web_view_load_uri(m_view, kPageOrigin);
}

void MainWindow::show() {
    if (m_destroyed) {
        return;
    }
    gtk_widget_show_all(m_window);
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::unminimise() {
    if (!m_destroyed) {
        gtk_window_deiconify(GTK_WINDOW(m_window));
    }
}

void MainWindow::hide() {
    if (!m_destroyed) {
        gtk_widget_hide(m_window);
    }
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
    if (m_destroyed) {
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
    GtkWindow* parent = gtk_widget_get_visible(m_window) ? GTK_WINDOW(m_window) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_YES_NO, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    auto* pending = new std::function<void(QuestionAnswer)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
            auto* reply = static_cast<std::function<void(QuestionAnswer)>*>(data);
            if (*reply) {
                // A Yes/No box elsewhere cannot be dismissed; here Escape or the close button
                // can, and a dismissed question must not end the program: only Yes confirms.
                (*reply)(response == GTK_RESPONSE_YES ? QuestionAnswer::Yes : QuestionAnswer::No);
                *reply = nullptr;
            }
            gtk_widget_destroy(GTK_WIDGET(box));
        }),
        pending,
        +[](gpointer data, GClosure*) {
            auto* reply = static_cast<std::function<void(QuestionAnswer)>*>(data);
            if (*reply) {
                (*reply)(QuestionAnswer::Failed);
            }
            delete reply;
        },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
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
    if (event == WEBKIT_LOAD_FINISHED && !self->m_shown_once) {
        self->m_shown_once = true;
        self->show();
    }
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
    self->m_destroyed = true;
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_callbacks.on_destroyed) {
        self->m_callbacks.on_destroyed();
    }
}

} // namespace morvenhalt
