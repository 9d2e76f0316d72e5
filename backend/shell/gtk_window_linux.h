#pragma once

// The main window: a GtkWindow holding the WebKit view that shows the page. The view can be let
// go while the window is hidden and built again before it shows. Main thread only.

#include "reload_backoff.h"
#include "web_view_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace morvenhalt {

struct WindowCallbacks {
    // A page call from our own page, with the reply to answer it through and the script context
    // its answer is made in.
    std::function<void(const std::string& message, WebKitScriptMessageReply* reply,
                       JSCContext* context)>
        on_page_call;
    // The window's delete-event: TRUE keeps it open.
    gboolean (*on_delete)(GtkWidget*, GdkEvent*, gpointer) = nullptr;
    gpointer delete_data = nullptr;
    std::function<void()> on_destroyed;
    // The page says whether one of its dialogs is open.
    std::function<void(bool open)> on_dialog_open;
    // A page has loaded and takes scripts: at the start, in a view built again, after a crash.
    std::function<void()> on_page_loaded;
    // A line for the diagnostics stream.
    std::function<void(const std::string& line)> on_note;
};

class MainWindow {
  public:
    MainWindow(const ShellOptions& options, WindowCallbacks callbacks);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void load_page();
    // Shows the window; a view being built shows it once its page has loaded.
    void show();
    void unminimise();
    void hide();
    void minimise();
    void toggle_maximise();
    // Closes the window for good; the destroyed callback follows.
    void destroy();
    // Runs script in the page; only while page_ready().
    void evaluate(const std::string& script);
    bool page_ready() const { return m_page_ready; }
    // Destroys the view, its content manager and, outside automation, its web context: WebKit's
    // web process ends with the view and its network process with the context. The hidden
    // window stays. The memory freed is given back to the system.
    void release_view();
    // A new view in the hidden window, its page told that it resumes; the window shows once the
    // page has loaded, or after a short wait should the load be slow.
    void rebuild_view();
    // A modal Yes/No box; done gets the answer, or Failed when the box could not be shown.
    void ask_yes_no(const std::string& title, const std::string& message,
                    std::function<void(QuestionAnswer)> done);

  private:
    void create_context();
    void create_view(bool resumed);
    void create_window();
    void show_now();
    void reload_after_crash();
    bool from_our_page() const;
    void on_window_command(const std::string& command);
    void begin_drag();
    // Gives back the libraries' resident pages after so many seconds, that many times (a minute
    // apart).
    void give_back_later(guint seconds, int times);

    static void serve_page_file(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_call(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static gboolean on_give_back_due(gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);

    const ShellOptions& m_options;
    WindowCallbacks m_callbacks;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
    bool m_shown_once = false;
    bool m_destroyed = false;
    bool m_page_ready = false;
    // A view built again shows the window once its page has loaded; the timer stands in for a
    // load that takes too long.
    bool m_show_when_loaded = false;
    guint m_show_timer = 0;
    ReloadBackoff m_reload_backoff;
    guint m_reload_timer = 0;
    // When the libraries' pages are given back (once a page has settled, and after the view
    // goes), and how often yet.
    guint m_give_back_timer = 0;
    int m_give_backs_left = 0;
    // The last button press on the view, where a drag of the window starts from.
    GdkEventButton m_last_press{};
    bool m_has_press = false;
    GdkWindowEdge m_hover_edge{};
    bool m_hover_on_edge = false;
};

} // namespace morvenhalt
