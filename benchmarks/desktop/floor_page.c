// WebKit's own floor: a window with one web view set up as Morvenhalt sets up its own (software
// rendering, no JIT, no collection timer, the C library's malloc, the document-viewer cache
// model, the unused features off), showing a plain page with no framework. What it costs is what
// any program pays for showing such a page.
//
//   floor_page blank      about:blank
//   floor_page text       one MM:SS text, updated once a second
//   floor_page tiles N    N tiles of 260 x 110, each a title, a 6 px bar and an MM:SS text,
//                         all updated once a second

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const kStyle =
    "<style>body{margin:0;background:#111827;color:#f3f4f6;font:14px sans-serif}"
    "#grid{display:flex;flex-wrap:wrap;gap:12px;padding:12px}"
    ".tile{width:260px;height:110px;box-sizing:border-box;padding:12px;border-radius:8px;"
    "background:#1f2937}.title{font-weight:600;margin-bottom:12px}"
    ".track{height:6px;border-radius:3px;background:#374151;margin-bottom:12px}"
    ".bar{height:6px;border-radius:3px;background:#22c55e}.time{font-size:20px}</style>";

// Each tile counts down from its own length, 600 minutes and one more for each tile after the
// first, as the benchmark's rules do: its text changes every second, and its bar's width (in
// tenths of a pixel) whenever the bar has moved that far, as a running timer's does.
static const char* const kTilesScript =
    "<script>const count = %d; const grid = document.getElementById('grid'); const tiles = [];"
    "for (let i = 0; i < count; i++) {"
    " const tile = document.createElement('div'); tile.className = 'tile';"
    " tile.innerHTML = '<div class=\"title\">Timer ' + (i + 1) + '</div>' +"
    "  '<div class=\"track\"><div class=\"bar\"></div></div><div class=\"time\"></div>';"
    " grid.append(tile);"
    " tiles.push({bar: tile.querySelector('.bar'), time: tile.querySelector('.time'),"
    "  total: 36000 + 60 * i});"
    "}"
    "const start = Date.now();"
    "function draw() { const gone = Math.floor((Date.now() - start) / 1000);"
    " for (const t of tiles) { const left = Math.max(0, t.total - gone);"
    "  t.bar.style.width = (236 * left / t.total).toFixed(1) + 'px';"
    "  const m = String(Math.floor(left / 60)).padStart(2, '0');"
    "  const s = String(left %% 60).padStart(2, '0'); t.time.textContent = m + ':' + s; } }"
    "draw(); setInterval(draw, 1000);</script>";

static const char* const kTextScript =
    "<script>const out = document.getElementById('text'); let left = 3600;"
    "function draw() { const m = String(Math.floor(left / 60)).padStart(2, '0');"
    " const s = String(left % 60).padStart(2, '0'); out.textContent = m + ':' + s; left--; }"
    "draw(); setInterval(draw, 1000);</script>";

static WebKitWebView* make_view(void) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_object_unref(settings);
    g_object_unref(context);
    return view;
}

static int usage(void) {
    fprintf(stderr, "usage: floor_page blank | text | tiles N\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    g_setenv("JSC_useJIT", "0", FALSE);
    g_setenv("JSC_percentCPUPerMBForEdenTimer", "0", FALSE);
    g_setenv("JSC_largeHeapSize", "4194304", FALSE);
    // WebKit's library reads this one as it loads, before main: start again with it, as the
    // program does.
    if (g_getenv("Malloc") == NULL) {
        g_setenv("Malloc", "1", TRUE);
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            execv(path, argv);
        }
    }
    gtk_init(&argc, &argv);

    char* html = NULL;
    if (strcmp(argv[1], "text") == 0) {
        html = g_strconcat("<!doctype html><html><head>", kStyle,
                           "</head><body><div class=\"time\" id=\"text\"></div>", kTextScript,
                           "</body></html>", NULL);
    } else if (strcmp(argv[1], "tiles") == 0 && argc >= 3 && atoi(argv[2]) > 0) {
        char* script = g_strdup_printf(kTilesScript, atoi(argv[2]));
        html = g_strconcat("<!doctype html><html><head>", kStyle,
                           "</head><body><div id=\"grid\"></div>", script, "</body></html>", NULL);
        g_free(script);
    } else if (strcmp(argv[1], "blank") != 0) {
        return usage();
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    WebKitWebView* view = make_view();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (html != NULL) {
        webkit_web_view_load_html(view, html, "about:blank");
        g_free(html);
    } else {
        webkit_web_view_load_uri(view, "about:blank");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
