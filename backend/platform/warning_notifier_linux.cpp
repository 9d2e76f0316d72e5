/*
 * Shows rule warnings through the desktop's notification service and passes the user's choice back
 * to the callback given with each warning. Public calls only queue work on a private GLib context,
 * whose thread makes the blocking D-Bus calls and also receives the service's signals. The bus is
 * first contacted when a warning is to be shown, and a closed connection is replaced at the next
 * one. The list of shown warnings links the service's numeric ids to rule ids and needs no lock,
 * because that one thread alone touches it.
 */
#include "warning_notifier_linux.h"

#include "dbus_linux.h"
#include "session_bus_linux.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace morvenhalt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Limits each call, not a whole show: GetCapabilities and Notify together can hold the thread, and
// the work queued behind them, for up to 10 seconds.
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kPostponeKey = "postpone";
constexpr const char* kCancelKey = "cancel";

// D-Bus strings must be valid UTF-8, so undecodable bytes become U+FFFD before the text goes into
// a GVariant.
std::string valid_utf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}

// Expects valid UTF-8, so valid_utf8 has to run first.
std::string escaped_markup(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
}

class DesktopWarningNotifier final : public WarningNotifier {
  public:
    DesktopWarningNotifier()
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        // Started in the constructor's body, when the members declared after m_thread are
        // initialised too.
        m_thread = std::thread([this] {
            // Signal subscriptions made on this thread are dispatched here.
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            // Runs on the thread that made the subscriptions, before the destructor's join
            // returns, so no signal can reach a destroyed object.
            disconnect();
            g_main_context_pop_thread_default(m_context);
        });
    }

    ~DesktopWarningNotifier() override {
        // Quitting is queued like other work: a g_main_loop_quit called before g_main_loop_run has
        // begun would be lost, and the join would wait forever. A thread cannot join itself, so
        // the last owner must not let go inside an answer callback.
        post([this] { g_main_loop_quit(m_loop); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    DesktopWarningNotifier(const DesktopWarningNotifier&) = delete;
    DesktopWarningNotifier& operator=(const DesktopWarningNotifier&) = delete;

    // Both return at once: the caller may hold the engine's lock, and the bus may be slow.
    void show(const std::string& rule_id, const std::string& title, const std::string& body,
              std::function<void(WarningAnswer)> answer) override {
        post([this, rule_id, title, body, answer = std::move(answer)]() mutable {
            show_now(rule_id, title, body, std::move(answer));
        });
    }

    void withdraw(const std::string& rule_id) override {
        post([this, rule_id] { withdraw_now(rule_id); });
    }

  private:
    // One warning on screen. There is at most one entry per rule, and id is the number the service
    // gave it.
    struct Shown {
        std::string rule_id;
        std::uint32_t id = 0;
        std::function<void(WarningAnswer)> answer;
    };

    // Callable from any thread. The source owns the heap copy of the work and deletes it when
    // removed, whether or not it ran; the context keeps the source alive after the unref here.
    void post(std::function<void()> work) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    // Everything below runs on the notifier's own thread only.

    Shown* find_rule(const std::string& rule_id) {
        for (Shown& shown : m_shown) {
            if (shown.rule_id == rule_id) {
                return &shown;
            }
        }
        return nullptr;
    }

    // Moves the entry out, so its answer can still be called once the list no longer holds it. An
    // id that is not listed, such as another program's, gives nullopt.
    std::optional<Shown> take_id(std::uint32_t id) {
        for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
            if (it->id == id) {
                Shown shown = std::move(*it);
                m_shown.erase(it);
                return shown;
            }
        }
        return std::nullopt;
    }

    bool connected() {
        if (m_connection != nullptr && !g_dbus_connection_is_closed(m_connection)) {
            return true;
        }
        // Clears away a connection that has closed, with its subscriptions and list, before a new
        // one is made.
        disconnect();
        // GLib would try to launch a bus where none runs; a machine without one gets no notice.
        if (!session_bus_reachable()) {
            return false;
        }
        std::string error;
        m_connection = connect_to_bus(G_BUS_TYPE_SESSION, error);
        if (m_connection == nullptr) {
            return false;
        }
        for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
            m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
                m_connection, kService, kInterface, member, kPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &DesktopWarningNotifier::on_signal, this, nullptr));
        }
        return true;
    }

    void disconnect() {
        if (m_connection == nullptr) {
            return;
        }
        // Unsubscribing needs the connection, so it comes before the close and the unref.
        for (const guint subscription : m_subscriptions) {
            g_dbus_connection_signal_unsubscribe(m_connection, subscription);
        }
        m_subscriptions.clear();
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        m_connection = nullptr;
        // A new service knows nothing of what the old one showed.
        m_shown.clear();
    }

    // Returns null on an error, a timeout or a reply of another type; otherwise the caller must
    // unref the reply. Floating parameters are consumed by the call, so callers do not free them
    // even when it fails.
    GVariant* call(const char* method, GVariant* parameters, const char* reply_type) {
        return g_dbus_connection_call_sync(
            m_connection, kService, kPath, kInterface, method, parameters,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    }

    // Servers that read markup in the body show "<" and "&" only when escaped; the others show
    // the text as it is.
    bool body_takes_markup() {
        // Without an answer the body is sent unescaped.
        GVariant* reply = call("GetCapabilities", nullptr, "(as)");
        if (reply == nullptr) {
            return false;
        }
        bool markup = false;
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        while (g_variant_iter_loop(capabilities, "&s", &capability)) {
            markup = markup || g_strcmp0(capability, "body-markup") == 0;
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        return markup;
    }

    void show_now(const std::string& rule_id, const std::string& title, const std::string& body,
                  std::function<void(WarningAnswer)> answer) {
        if (!connected()) {
            return;
        }
        // Looked up only after connected(), which may empty the list. The pointer stays good
        // through the calls below, because a synchronous D-Bus call does not dispatch this
        // thread's context and so no signal handler can alter m_shown meanwhile.
        Shown* earlier = find_rule(rule_id);
        // Zero asks for a new notification; if the rule's earlier one had id 7, sending 7 replaces
        // it in place.
        const std::uint32_t replaces = earlier != nullptr ? earlier->id : 0;
        const std::string text =
            body_takes_markup() ? escaped_markup(valid_utf8(body)) : valid_utf8(body);

        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The service expects a flat list of pairs, each key followed by its label. The key comes
        // back in ActionInvoked.
        for (const char* item : {kPostponeKey, "Отложить на 10 мин", kCancelKey, "Отменить"}) {
            g_variant_builder_add(&actions, "s", item);
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("morvenhalt"));
        // Critical: it stays until answered or withdrawn, since what it warns of is about to
        // happen to the machine.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
        // The final 0 asks that the notification never expire. g_variant_new consumes both
        // builders, so neither is cleared afterwards.
        GVariant* reply =
            call("Notify",
                 g_variant_new("(susssasa{sv}i)", "Morvenhalt", replaces, "morvenhalt",
                               valid_utf8(title).c_str(), text.c_str(), &actions, &hints, 0),
                 "(u)");
        if (reply == nullptr) {
            return; // no service: the warning still shows on the page and in the tray
        }
        std::uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (earlier != nullptr) {
            // The service's returned id is stored even for a replacement, since later signals
            // carry that one.
            earlier->id = id;
            earlier->answer = std::move(answer);
        } else {
            m_shown.push_back({rule_id, id, std::move(answer)});
        }
    }

    void withdraw_now(const std::string& rule_id) {
        Shown* shown = find_rule(rule_id);
        if (shown == nullptr) {
            return;
        }
        // Copied first, because take_id erases the entry that shown points to. The answer is
        // dropped without being called, and a click still on its way then finds no entry.
        const std::uint32_t id = shown->id;
        take_id(id);
        if (m_connection != nullptr) {
            if (GVariant* reply = call("CloseNotification", g_variant_new("(u)", id), "()")) {
                g_variant_unref(reply);
            }
        }
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* member, GVariant* parameters, gpointer data) {
        auto* self = static_cast<DesktopWarningNotifier*>(data);
        // The type is checked before unpacking, because g_variant_get requires the value to match
        // its format. The key is borrowed from parameters and must not outlive them.
        if (g_strcmp0(member, "ActionInvoked") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            std::optional<WarningAnswer> answer;
            if (g_strcmp0(key, kPostponeKey) == 0) {
                answer = WarningAnswer::Postpone;
            } else if (g_strcmp0(key, kCancelKey) == 0) {
                answer = WarningAnswer::Cancel;
            }
            if (!answer) {
                return; // a click on the notice itself, or a key that is not ours
            }
            // Taken out first: each warning is answered once, and the answer may show or
            // withdraw warnings in turn.
            if (auto shown = self->take_id(id); shown && shown->answer) {
                shown->answer(*answer);
            }
        } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            std::uint32_t id = 0;
            std::uint32_t reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            // Closing without choosing is no answer: the entry goes and its callback is never
            // called. After an action the entry is already gone, so this does nothing.
            self->take_id(id);
        }
    }

    // Declared before m_loop, which is built from it; members are initialised in declaration
    // order.
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
    // Null until a warning first needs the bus, and again after disconnect().
    GDBusConnection* m_connection = nullptr;
    std::vector<guint> m_subscriptions;
    std::vector<Shown> m_shown;
};

} // namespace

// Starts the thread at once but does not contact the bus yet.
std::shared_ptr<WarningNotifier> makeDesktopWarningNotifier() {
    return std::make_shared<DesktopWarningNotifier>();
}

} // namespace morvenhalt
