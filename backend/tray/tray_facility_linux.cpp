// The tray on Linux: an Ayatana application indicator (StatusNotifierItem over D-Bus), which falls
// back to an XEmbed GtkStatusIcon by itself where no indicator host runs. The fallback is ours
// (a subclass overrides it) so that it shows our picture and the tooltip, which the indicator
// protocol lacks. Everything GTK happens on the main loop; the methods only post there.

#include "system_tray_facility.h"

#include "main_thread_linux.h"
#include "session_bus_calls_linux.h"
#include "session_bus_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

// GtkStatusIcon is deprecated in GTK 3, yet the fallback icon is made of it; the END macro at the
// bottom closes the range in which the compiler keeps quiet about that.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace morvenhalt {
class LinuxTrayFacility;
}

// The parent has to be the first member: GObject treats a pointer to this struct as a pointer to
// an AppIndicator. The class struct below follows the same rule.
struct MorvenhaltIndicator {
    AppIndicator parent;
};
struct MorvenhaltIndicatorClass {
    AppIndicatorClass parent_class;
};

// Defines morvenhalt_indicator_get_type and expects the two functions named
// morvenhalt_indicator_class_init and morvenhalt_indicator_init. They stand at the end, since the
// overrides they install call into LinuxTrayFacility and need its full definition.
G_DEFINE_TYPE(MorvenhaltIndicator, morvenhalt_indicator, APP_INDICATOR_TYPE)

namespace morvenhalt {
namespace {

// Both the name given to the indicator and the stem of the file written for it. The two have to
// match, or the host looks for a picture that is not there.
constexpr const char* kIconName = "morvenhalt-tray";
constexpr const char* kFacilityKey = "morvenhalt-facility";

} // namespace

// Three kinds of thread meet here: the one blocked in run(), the callers of the setters, and the
// GTK main loop. The mutex guards only the stop flag and the click handler; the menu, the icons
// and the tooltip belong to the main loop. Each posted task holds a shared_ptr to the facility, so
// the object outlives work still queued. It therefore has to be owned by a shared_ptr, as
// shared_from_this() throws otherwise.
class LinuxTrayFacility final : public TrayFacility,
                                public std::enable_shared_from_this<LinuxTrayFacility> {
  public:
    explicit LinuxTrayFacility(std::shared_ptr<Diagnostics> diagnostics)
        : m_diagnostics(std::move(diagnostics)) {}

    // Must not be called on the main loop's own thread: it blocks until stop(), and the loop could
    // then run none of the posted work. The stop flag is never reset, so a facility runs once.
    void run(std::function<void()> on_ready, std::function<void()> on_exit) override {
        {
            // A stop() that came first ends the run here, before anything is created; neither
            // callback is called.
            std::lock_guard guard(m_mutex);
            if (m_stop_requested) {
                return;
            }
        }
        auto self = shared_from_this();
        if (!call_on_main<bool>([self] { return self->create_on_main(); })) {
            return;
        }
        // on_ready gets a thread of its own so that it may take its time, or call stop() itself,
        // while this thread waits.
        std::thread ready(std::move(on_ready));
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers a stop() that arrives before the wait begins, when its
            // notification would find nobody waiting, as well as spurious wake-ups.
            m_stop_changed.wait(lock, [this] { return m_stop_requested; });
        }
        // Joined before the teardown is posted, so whatever on_ready posts has been handed over by
        // then.
        ready.join();
        post_to_main([self] { self->destroy_on_main(); });
        on_exit();
    }

    void set_icon(const std::vector<std::uint8_t>& image) override {
        auto self = shared_from_this();
        // The bytes are copied into the task, because the caller's vector may be gone by the time
        // it runs.
        post_to_main([self, image] { self->set_icon_on_main(image); });
    }

    void set_tooltip(const std::string& text) override {
        auto self = shared_from_this();
        post_to_main([self, text] {
            self->m_tooltip = text;
            // The title is for an indicator host; while the fallback icon stands in for it, a
            // new title each second would only be sent over the bus and put on the icon's window
            // for nobody. The host that comes back gets the current one.
            if (self->m_indicator != nullptr && self->m_status_icon == nullptr) {
                app_indicator_set_title(self->m_indicator, text.c_str());
            }
            if (self->m_status_icon != nullptr) {
                gtk_status_icon_set_tooltip_text(self->m_status_icon, text.c_str());
            }
        });
    }

    ItemId add_item(const std::string& title, const std::string& tooltip) override {
        // The id is taken on the calling thread, so it can be returned without waiting for the
        // widget. Ids start at 1 and separators use none: an item, a separator and another item
        // give 1 and 2.
        const ItemId id = m_next_id++;
        auto self = shared_from_this();
        post_to_main([self, id, title, tooltip] {
            if (self->m_menu == nullptr) {
                return;
            }
            GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
            gtk_widget_set_tooltip_text(item, tooltip.c_str());
            // The signal holds a plain pointer, not a reference. destroy_on_main destroys the menu
            // with its items while its own task still keeps the facility alive.
            g_signal_connect(item, "activate", G_CALLBACK(&LinuxTrayFacility::on_activate),
                             self.get());
            g_object_set_data(G_OBJECT(item), "morvenhalt-item", GINT_TO_POINTER(id));
            gtk_menu_shell_append(GTK_MENU_SHELL(self->m_menu), item);
            gtk_widget_show(item);
            // Borrowed: the menu owns the widget, and update_item finds it here. An id without an
            // entry is ignored there.
            self->m_items[id] = item;
        });
        return id;
    }

    void add_separator() override {
        auto self = shared_from_this();
        post_to_main([self] {
            if (self->m_menu == nullptr) {
                return;
            }
            GtkWidget* separator = gtk_separator_menu_item_new();
            gtk_menu_shell_append(GTK_MENU_SHELL(self->m_menu), separator);
            gtk_widget_show(separator);
        });
    }

    void update_item(ItemId item, const std::string& title) override {
        auto self = shared_from_this();
        post_to_main([self, item, title] {
            const auto found = self->m_items.find(item);
            if (found != self->m_items.end()) {
                gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), title.c_str());
            }
        });
    }

    void set_click_handler(std::function<void(ItemId)> handler) override {
        std::lock_guard guard(m_mutex);
        m_click_handler = std::move(handler);
    }

    // Only sets the flag and wakes run(), which does the teardown. As it does not wait, a click
    // handler on the main loop may call it.
    void stop() override {
        std::lock_guard guard(m_mutex);
        m_stop_requested = true;
        m_stop_changed.notify_all();
    }

    bool icon_shown() override {
        auto self = shared_from_this();
        return call_on_main<bool>([self] { return self->icon_shown_on_main(); });
    }

    // The indicator's fallback: an XEmbed icon that pops the same menu up on either button.
    GtkStatusIcon* make_status_icon() {
        // Without a picture yet the icon starts empty; set_icon_on_main fills it in once one is
        // decoded.
        GtkStatusIcon* icon =
            m_pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(m_pixbuf) : gtk_status_icon_new();
        gtk_status_icon_set_title(icon, "Morvenhalt");
        gtk_status_icon_set_tooltip_text(icon, m_tooltip.c_str());
        g_signal_connect(icon, "activate", G_CALLBACK(&LinuxTrayFacility::on_status_activate),
                         this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(&LinuxTrayFacility::on_status_popup), this);
        gtk_status_icon_set_visible(icon, TRUE);
        m_status_icon = icon;
        return icon;
    }

    void drop_status_icon(GtkStatusIcon* icon) {
        gtk_status_icon_set_visible(icon, FALSE);
        g_signal_handlers_disconnect_by_data(icon, this);
        // The title was held back while this icon stood in, so the indicator gets the current
        // tooltip now. An icon other than the current one is released without touching that state.
        if (icon == m_status_icon) {
            m_status_icon = nullptr;
            if (m_indicator != nullptr) {
                app_indicator_set_title(m_indicator, m_tooltip.c_str());
            }
        }
        g_object_unref(icon);
    }

  private:
    // The XEmbed icon shows only where an X tray manager embedded it (the _NET_SYSTEM_TRAY_S0
    // selection's owner; never on Wayland). The indicator shows only where the watcher has a
    // StatusNotifierItem host registered.
    bool icon_shown_on_main() {
        if (m_status_icon != nullptr) {
            return gtk_status_icon_is_embedded(m_status_icon);
        }
        if (m_indicator == nullptr) {
            return false;
        }
        const BusReply reply =
            call_session_method("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                              "IsStatusNotifierHostRegistered"),
                                "(v)");
        // No answer, as when no watcher is on the bus, counts as not shown.
        if (!reply.value) {
            return false;
        }
        GVariant* value = nullptr;
        // The "v" format hands over a new reference to the inner value, which is released below.
        // Its type is checked before the read because g_variant_get_boolean accepts only a
        // boolean.
        g_variant_get(reply.value.get(), "(v)", &value);
        const bool registered =
            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        return registered;
    }

    bool create_on_main() {
        m_menu = gtk_menu_new();
        // Turns the new menu's floating reference into one of our own, which destroy_on_main gives
        // up.
        g_object_ref_sink(m_menu);
        if (!session_bus_reachable()) {
            // No bus, so no indicator host can be reached: the XEmbed icon is all there is.
            m_diagnostics->line("no D-Bus session bus: the tray icon uses the XEmbed system tray");
            make_status_icon();
            return true;
        }
        m_indicator = APP_INDICATOR(g_object_new(morvenhalt_indicator_get_type(), "id",
                                                 "morvenhalt", "category", "ApplicationStatus",
                                                 "icon-name", kIconName, nullptr));
        if (m_indicator == nullptr) {
            return false;
        }
        // Attached before the indicator becomes active, so that a fallback requested from then on
        // finds the facility. Without the key indicator_fallback returns null.
        g_object_set_data(G_OBJECT(m_indicator), kFacilityKey, this);
        app_indicator_set_title(m_indicator, m_tooltip.c_str());
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    void destroy_on_main() {
        // The indicator goes first, while the facility pointer and the menu it uses are still
        // valid.
        if (m_indicator != nullptr) {
            // Passive takes the item off the host and hides the fallback icon.
            app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(m_indicator);
            m_indicator = nullptr;
        }
        // Still set when the indicator did not drop it, as without a session bus, where
        // create_on_main made the icon directly.
        if (m_status_icon != nullptr) {
            drop_status_icon(m_status_icon);
        }
        if (m_menu != nullptr) {
            gtk_widget_destroy(m_menu);
            g_object_unref(m_menu);
            m_menu = nullptr;
        }
        // The pointers went stale with the menu. Tasks that run later find a null menu or no entry
        // and do nothing.
        m_items.clear();
        remove_icon_file();
    }

    void set_icon_on_main(const std::vector<std::uint8_t>& image) {
        if (image.empty()) {
            return;
        }
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (m_pixbuf != nullptr) {
                g_object_unref(m_pixbuf);
            }
            // The loader owns the pixbuf, so a reference is taken before the loader is released.
            m_pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
        if (m_status_icon != nullptr && m_pixbuf != nullptr) {
            gtk_status_icon_set_from_pixbuf(m_status_icon, m_pixbuf);
        }
        if (m_indicator != nullptr && write_icon_file(image)) {
            // An indicator host loads the picture by name from the theme path we give it.
            app_indicator_set_icon_theme_path(m_indicator, m_icon_dir.c_str());
            app_indicator_set_icon_full(m_indicator, kIconName, "Morvenhalt");
        }
    }

    bool write_icon_file(const std::vector<std::uint8_t>& image) {
        // One directory serves every later picture. g_mkdtemp fills in the X's in place, giving
        // for instance morvenhalt-tray-a1B2c3, and the name is stored only on success, so a
        // failure is tried again with the next picture.
        if (m_icon_dir.empty()) {
            std::string pattern = std::string(g_get_user_runtime_dir()) + "/morvenhalt-tray-XXXXXX";
            if (g_mkdtemp(pattern.data()) == nullptr) {
                return false;
            }
            m_icon_dir = pattern;
        }
        const std::string path = m_icon_dir + "/" + kIconName + ".png";
        // GLib writes a temporary file and renames it over the old one, so a host reading
        // meanwhile does not see half a picture.
        return g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(image.data()),
                                   static_cast<gssize>(image.size()), nullptr);
    }

    void remove_icon_file() {
        if (m_icon_dir.empty()) {
            return;
        }
        // The file goes first, as rmdir removes only an empty directory.
        const std::string path = m_icon_dir + "/" + kIconName + ".png";
        ::unlink(path.c_str());
        ::rmdir(m_icon_dir.c_str());
        m_icon_dir.clear();
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<LinuxTrayFacility*>(data);
        const ItemId id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "morvenhalt-item"));
        // Copied under the mutex and called without it: the handler may call stop() or
        // set_click_handler(), which lock the same mutex and would deadlock.
        std::function<void(ItemId)> handler;
        {
            std::lock_guard guard(self->m_mutex);
            handler = self->m_click_handler;
        }
        if (handler) {
            handler(id);
        }
    }

    static void on_status_activate(GtkStatusIcon*, gpointer data) {
        static_cast<LinuxTrayFacility*>(data)->popup_menu();
    }

    static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer data) {
        static_cast<LinuxTrayFacility*>(data)->popup_menu();
    }

    void popup_menu() {
        if (m_menu != nullptr) {
            gtk_menu_popup_at_pointer(GTK_MENU(m_menu), nullptr);
        }
    }

    std::shared_ptr<Diagnostics> m_diagnostics;
    std::atomic<ItemId> m_next_id{1};

    std::mutex m_mutex;
    std::condition_variable m_stop_changed;
    bool m_stop_requested = false;
    std::function<void(ItemId)> m_click_handler;

    // Main thread only.
    AppIndicator* m_indicator = nullptr;
    GtkStatusIcon* m_status_icon = nullptr;
    GtkWidget* m_menu = nullptr;
    GdkPixbuf* m_pixbuf = nullptr;
    std::string m_tooltip = "Morvenhalt";
    std::string m_icon_dir;
    std::map<ItemId, GtkWidget*> m_items;
};

std::shared_ptr<TrayFacility> makeSystemTrayFacility(std::shared_ptr<Diagnostics> diagnostics) {
    return std::make_shared<LinuxTrayFacility>(std::move(diagnostics));
}

} // namespace morvenhalt

namespace {

morvenhalt::LinuxTrayFacility* facility_of(AppIndicator* indicator) {
    return static_cast<morvenhalt::LinuxTrayFacility*>(
        g_object_get_data(G_OBJECT(indicator), morvenhalt::kFacilityKey));
}

GtkStatusIcon* indicator_fallback(AppIndicator* indicator) {
    auto* facility = facility_of(indicator);
    return facility != nullptr ? facility->make_status_icon() : nullptr;
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    auto* facility = facility_of(indicator);
    if (facility != nullptr) {
        facility->drop_status_icon(icon);
    } else {
        // With no facility attached, the icon's reference still has to be released.
        g_object_unref(icon);
    }
}

} // namespace

static void morvenhalt_indicator_class_init(MorvenhaltIndicatorClass* klass) {
    auto* indicator_class = APP_INDICATOR_CLASS(klass);
    // Replacing the two class functions makes the library call ours instead of its built-in
    // fallback.
    indicator_class->fallback = indicator_fallback;
    indicator_class->unfallback = indicator_unfallback;
}

static void morvenhalt_indicator_init(MorvenhaltIndicator*) {}

G_GNUC_END_IGNORE_DEPRECATIONS
