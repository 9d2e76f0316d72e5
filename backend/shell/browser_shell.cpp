// Browser mode's host: cpp-httplib servers on 127.0.0.1 and, where it exists, ::1, one port for
// both. The page's files are served from memory at the root, index.html with the bridge script
// put in; page calls are POSTs carrying the bridge's JSON message, and events reach every open
// page over one Server-Sent Events stream each. The run loop on the caller's thread plays the part
// of a window's thread: the context's requests are posted to it and return at once.

#include "browser_shell.h"

#include "app.h"
#include "bridge.h"
#include "browser_access.h"
#include "browser_events.h"
#include "browser_page.h"
#include "browser_system.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;

// 256 bits: far past guessing, short enough to copy from a terminal.
constexpr std::size_t kKeyBytes = 32;
// Threads per listening address. Each open page holds one for its event stream; a call that
// waits for the application lock or for the user holds one until it is answered.
constexpr std::size_t kConnectionThreads = 16;
// No page message comes near this; a larger body is refused before it is read into memory.
constexpr std::size_t kLargestBody = 4 * 1024 * 1024;
// An idle event stream sends a comment this often, which finds a page that went away.
constexpr auto kStreamPing = 15s;

class BrowserShell;

class BrowserShellContext final : public ShellContext {
  public:
    explicit BrowserShellContext(BrowserShell& shell) : m_shell(shell) {}
    void emit(const std::string& name, const nlohmann::json& items) override;
    void show() override;
    // A browser tab cannot be restored or hidden by us; the tray is what the user has for that.
    void unminimise() override {}
    void hide() override {}
    void minimise() override {}
    void quit() override;
    QuestionAnswer question(const std::string& title, const std::string& message) override;

  private:
    BrowserShell& m_shell;
};

struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> finished{false};
};

class BrowserShell final : public WebViewShell {
  public:
    explicit BrowserShell(BrowserOptions options) : m_browser(std::move(options)) {}
    std::optional<std::string> run(const ShellOptions& options) override;

    // Any thread.
    void post(std::function<void()> work);
    void publish(const std::string& message) { m_streams.publish(message); }
    QuestionAnswer ask(const std::string& title, const std::string& message) {
        return m_questions.ask(title, message);
    }
    void open_again();
    void close_by_program();

  private:
    std::unique_ptr<httplib::Server> make_server();
    httplib::Server::HandlerResponse admit(const httplib::Request& request,
                                           httplib::Response& response);
    void serve_file(const httplib::Request& request, httplib::Response& response);
    void serve_call(const httplib::Request& request, httplib::Response& response);
    void serve_events(httplib::Response& response);
    void serve_answer(const httplib::Request& request, httplib::Response& response);
    // A server bound to the address and port (0: any free one, which port then names).
    std::unique_ptr<Listener> bind(const std::string& host, int& port);
    void start(std::unique_ptr<Listener> listener);
    void stop_listeners();
    void on_stop_request();
    void wait_for_startup();

    BrowserOptions m_browser;
    const ShellOptions* m_options = nullptr;
    BrowserShellContext m_context{*this};
    std::optional<Access> m_access;
    std::string m_address;
    std::string m_index_html;
    std::unique_ptr<Bridge> m_bridge;
    EventStreams m_streams;
    PageQuestions m_questions{m_streams};
    std::deque<std::unique_ptr<Listener>> m_listeners;
    std::thread m_startup;

    std::mutex m_startup_mutex;
    std::condition_variable m_startup_changed;
    bool m_startup_done = false;

    std::mutex m_loop_mutex;
    std::condition_variable m_loop_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_closing = false;
    bool m_stopping_on_request = false;
};

void BrowserShellContext::emit(const std::string& name, const nlohmann::json& items) {
    m_shell.publish(event_message(name, items));
}

void BrowserShellContext::show() {
    m_shell.post([shell = &m_shell] { shell->open_again(); });
}

void BrowserShellContext::quit() {
    m_shell.post([shell = &m_shell] { shell->close_by_program(); });
}

QuestionAnswer BrowserShellContext::question(const std::string& title, const std::string& message) {
    return m_shell.ask(title, message);
}

std::optional<std::string_view> single_header(const httplib::Request& request, const char* name) {
    // Two Host or Origin headers would leave it to chance which one a check reads.
    if (request.get_header_value_count(name) != 1) {
        return std::nullopt;
    }
    const auto found = request.headers.find(name);
    return std::string_view(found->second);
}

void refuse(httplib::Response& response, int status, const char* text) {
    response.status = status;
    response.set_header("Connection", "close");
    response.set_content(text, "text/plain; charset=utf-8");
}

void BrowserShell::post(std::function<void()> work) {
    std::lock_guard guard(m_loop_mutex);
    m_tasks.push_back(std::move(work));
    m_loop_changed.notify_all();
}

void BrowserShell::open_again() {
    if (m_browser.open_page) {
        m_browser.open_page(m_address);
    }
}

void BrowserShell::close_by_program() {
    {
        std::lock_guard guard(m_loop_mutex);
        if (m_closing) {
            return;
        }
    }
    if (m_options->hooks.on_before_close(&m_context)) {
        return;
    }
    std::lock_guard guard(m_loop_mutex);
    m_closing = true;
}

void BrowserShell::on_stop_request() {
    post([this] {
        if (m_stopping_on_request) {
            return;
        }
        m_stopping_on_request = true;
        // The tray's exit path: no question, the stop signal raised, then the shell's quit. It
        // waits for a rule that is running, so nothing it does is cut off.
        std::thread([this] {
            wait_for_startup();
            m_options->bound->quitFromTray();
        }).detach();
    });
}

void BrowserShell::wait_for_startup() {
    std::unique_lock lock(m_startup_mutex);
    m_startup_changed.wait(lock, [this] { return m_startup_done; });
}

std::unique_ptr<httplib::Server> BrowserShell::make_server() {
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    server->set_socket_options(
        [](socket_t socket) { prepare_listening_socket(static_cast<std::intptr_t>(socket)); });
    // An answer is written in pieces; without this, each small piece after the first waits for
    // the browser's delayed acknowledgement, some 40 ms a call.
    server->set_tcp_nodelay(true);
    // An idle kept-alive connection holds a thread, and a stop waits for it to end.
    server->set_keep_alive_timeout(2);
    // A page calls once a second and more; a new connection every five calls is wasted work.
    server->set_keep_alive_max_count(1000);
    server->set_payload_max_length(kLargestBody);
    server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return admit(request, response);
        });
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == kEventsPath) {
            serve_events(response);
        } else {
            serve_file(request, response);
        }
    });
    server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == kCallPath) {
            serve_call(request, response);
        } else if (request.path == kAnswerPath) {
            serve_answer(request, response);
        } else {
            refuse(response, 404, "Not found\n");
        }
    });
    return server;
}

httplib::Server::HandlerResponse BrowserShell::admit(const httplib::Request& request,
                                                     httplib::Response& response) {
    RequestFacts facts;
    facts.host = single_header(request, "Host");
    facts.origin = single_header(request, "Origin");
    if (request.get_header_value_count("Origin") > 1) {
        facts.origin = std::string_view("(several)");
    }
    if (request.has_header("Cookie")) {
        facts.cookie = request.headers.find("Cookie")->second;
    }
    const auto key = request.params.find(std::string(kKeyParameter));
    if (key != request.params.end()) {
        facts.key = key->second;
    }
    // The refusal's reason is not sent: it would tell a prober which check it passed.
    if (m_access->refusal(facts)) {
        refuse(response, 403, "Forbidden\n");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method != "GET" && request.method != "POST") {
        refuse(response, 405, "Method not allowed\n");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (facts.key) {
        response.set_header("Set-Cookie", m_access->set_cookie_header());
    }
    // The address holds the key: no page of ours hands it on, and nothing is kept in a cache.
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    return httplib::Server::HandlerResponse::Unhandled;
}

void BrowserShell::serve_file(const httplib::Request& request, httplib::Response& response) {
    if (request.path == kBridgeScriptPath) {
        response.set_content(kBrowserBridgeScript, "text/javascript; charset=utf-8");
        return;
    }
    const auto file = find_page_file(m_options->page, request.path);
    if (!file) {
        refuse(response, 404, "Not found\n");
        return;
    }
    const std::string_view type = content_type_for(file->path);
    if (file->path == "index.html") {
        response.set_content(m_index_html, std::string(type));
    } else {
        response.set_content(std::string(file->bytes), std::string(type));
    }
}

void BrowserShell::serve_call(const httplib::Request& request, httplib::Response& response) {
    // A call waits until the start-up hook has loaded the files, so the page's first reads never
    // see the empty lists of a half-started program. The connection's thread is the call's task.
    wait_for_startup();
    std::string answer;
    m_bridge->handle_message(request.body,
                             [&answer](std::string reply) { answer = std::move(reply); });
    response.set_content(answer, "application/json");
}

void BrowserShell::serve_events(httplib::Response& response) {
    auto stream = m_streams.open();
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!greeted) {
                greeted = true;
                static const std::string kHello = "retry: 2000\n\n";
                return sink.write(kHello.data(), kHello.size());
            }
            std::string message;
            switch (stream->next(message, kStreamPing)) {
            case EventStream::Wait::Message:
                message = "data: " + message + "\n\n";
                return sink.write(message.data(), message.size());
            case EventStream::Wait::TimedOut: {
                static const std::string kPing = ": ping\n\n";
                return sink.write(kPing.data(), kPing.size());
            }
            case EventStream::Wait::Closed:
                break;
            }
            sink.done();
            return true;
        },
        [this, stream](bool) { m_streams.close(stream); });
}

void BrowserShell::serve_answer(const httplib::Request& request, httplib::Response& response) {
    const auto parsed = parse_json_lenient_utf8(request.body);
    const nlohmann::ordered_json body = parsed ? *parsed : nlohmann::ordered_json();
    if (!body.is_object() || !body.contains("id") || !body["id"].is_number_integer() ||
        !body.contains("answer") || !body["answer"].is_string()) {
        refuse(response, 400, "An answer is {\"id\": number, \"answer\": \"yes\" or \"no\"}\n");
        return;
    }
    const std::string text = body["answer"].get<std::string>();
    if (text != "yes" && text != "no") {
        refuse(response, 400, "The answer is \"yes\" or \"no\"\n");
        return;
    }
    const bool taken = m_questions.answer(body["id"].get<std::int64_t>(),
                                          text == "yes" ? QuestionAnswer::Yes : QuestionAnswer::No);
    response.status = taken ? 204 : 409;
}

std::unique_ptr<Listener> BrowserShell::bind(const std::string& host, int& port) {
    auto listener = std::make_unique<Listener>();
    listener->server = make_server();
    if (port == 0) {
        port = listener->server->bind_to_any_port(host);
        return port > 0 ? std::move(listener) : nullptr;
    }
    return listener->server->bind_to_port(host, port) ? std::move(listener) : nullptr;
}

void BrowserShell::start(std::unique_ptr<Listener> listener) {
    Listener* started = listener.get();
    listener->thread = std::thread([started] {
        started->server->listen_after_bind();
        started->finished.store(true);
    });
    m_listeners.push_back(std::move(listener));
}

void BrowserShell::stop_listeners() {
    for (auto& listener : m_listeners) {
        // stop() acts only once the loop runs; a listener that ended by itself needs none.
        while (!listener->finished.load() && !listener->server->is_running()) {
            std::this_thread::yield();
        }
        if (listener->server->is_running()) {
            listener->server->stop();
        }
        listener->thread.join();
    }
    m_listeners.clear();
}

std::optional<std::string> BrowserShell::run(const ShellOptions& options) {
    m_options = &options;
    if (options.bound == nullptr) {
        return std::string("browser mode has no application object to serve");
    }
    if (m_browser.stop_on_signals == StopOnSignals::Yes) {
        watch_stop_requests([this] { on_stop_request(); });
    }
    const auto random = system_random_bytes(kKeyBytes);
    if (!random) {
        return std::string("cannot make this run's key: the system's random source failed");
    }

    // Binding the first address fixes the port; the second takes the same one where it exists.
    int port = m_browser.port;
    auto first = bind("127.0.0.1", port);
    if (!first) {
        return "cannot listen on 127.0.0.1 port " + std::to_string(m_browser.port) +
               ": the port is taken or not allowed";
    }
    auto second = bind("::1", port);
    const std::string key = hex_text(*random);
    m_access.emplace(port, key);
    m_address = page_address(port, key);
    if (const auto index = find_page_file(options.page, "index.html")) {
        m_index_html = with_bridge_script(index->bytes);
    } else {
        m_index_html = with_bridge_script("<!doctype html><html><head></head><body></body></html>");
    }
    m_bridge = std::make_unique<Bridge>(*options.bound, [](std::function<void()> work) { work(); });

    start(std::move(first));
    if (second) {
        start(std::move(second));
    }

    m_startup = std::thread([this] {
        m_options->hooks.on_startup(&m_context);
        std::lock_guard guard(m_startup_mutex);
        m_startup_done = true;
        m_startup_changed.notify_all();
    });

    const std::string line = "Morvenhalt: open " + m_address + " in a browser";
    if (m_browser.print_line) {
        m_browser.print_line(line);
    } else {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    open_again();

    std::unique_lock lock(m_loop_mutex);
    while (!m_closing) {
        m_loop_changed.wait(lock, [this] { return m_closing || !m_tasks.empty(); });
        while (!m_tasks.empty() && !m_closing) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    lock.unlock();

    // Questions and streams end first: a stop waits for every connection's thread.
    m_questions.end();
    m_streams.close_all();
    stop_listeners();
    m_startup.join();
    options.hooks.on_shutdown(&m_context);
    return std::nullopt;
}

} // namespace

std::unique_ptr<WebViewShell> makeBrowserShell(BrowserOptions options) {
    return std::make_unique<BrowserShell>(std::move(options));
}

} // namespace morvenhalt
