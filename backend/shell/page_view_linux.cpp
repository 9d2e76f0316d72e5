#include "page_view_linux.h"

#include "bridge_script.h"

#include <string>

namespace morvenhalt {
namespace {

constexpr double kMemoryPollSeconds = 180;

std::string data_folder(const char* base) {
    return std::string(base) + "/" + kApplicationName;
}

} // namespace

WebKitWebContext* make_page_context(const ShellOptions& options,
                                    WebKitURISchemeRequestCallback serve, gpointer data) {
    // Local storage (the page's theme) lives in our own folder under the XDG data home, so it
    // persists across runs, and across views built anew, and never mixes with another program's.
    const std::string storage = data_folder(g_get_user_data_dir());
    const std::string cache = data_folder(g_get_user_cache_dir());
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // The web process measures its own memory by reading its whole smaps file, about 50 ms
    // each time; every 30 s, WebKit's default, that alone is most of what a hidden window
    // costs. Our one small page does not need watching that closely.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                        data_manager, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data_manager);
    // One page from memory: nothing is worth caching beyond what it holds itself.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    if (options.automation == Automation::On) {
        webkit_web_context_set_automation_allowed(context, TRUE);
    }
    return context;
}

void set_page_script(WebKitUserContentManager* content, bool resumed) {
    webkit_user_content_manager_remove_all_scripts(content);
    // What the window host tells the bridge about this view, read (and removed) by the bridge.
    const std::string source = std::string("window.__morvenhaltWindow={resumed:") +
                               (resumed ? "true" : "false") + "};\n" + kBridgeScript;
    const gchar* const allow[] = {"morvenhalt://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

WebKitUserContentManager* make_page_content(bool resumed) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    set_page_script(content, resumed);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "morvenhalt",
                                                                           nullptr);
    // With reply for its JSCValue argument; the reply itself is left to WebKit (undefined).
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, "morvenhaltWindow", nullptr);
    return content;
}

WebKitWebView* make_page_view(WebKitWebContext* context, WebKitUserContentManager* content,
                              Automation automation) {
    const bool automated = automation == Automation::On;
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
    webkit_settings_set_enable_developer_extras(settings, automated ? TRUE : FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    return view;
}

} // namespace morvenhalt
