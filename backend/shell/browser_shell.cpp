// Browser mode's host: our own small HTTP server on 127.0.0.1 and, where it exists, ::1, one port
// for both. The page's files are served from memory at the root, index.html with the bridge
// script put in; page calls are POSTs carrying the bridge's JSON message, run by a few workers,
// and events reach every open page over one Server-Sent-Events-style stream each, which the
// server's one thread feeds without holding a worker. The run loop on the caller's thread plays
// the part of a window's thread: the context's requests are posted to it and return at once.

#include "browser_shell.h"

#include "app.h"
#include "bridge.h"
#include "browser_access.h"
#include "browser_events.h"
#include "browser_page.h"
#include "browser_system.h"
#include "call_pool.h"
#include "loopback_server.h"

#include <nlohmann/json.hpp>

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

class BrowserShell final : public WebViewShell, private HttpHandler {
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
    std::optional<HttpResponse> screen(const HttpRequest& head) override;
    void handle(HttpRequest request, HttpExchange exchange) override;
    void serve_file(const HttpRequest& request, const HttpExchange& exchange);
    void serve_call(HttpRequest& request, const HttpExchange& exchange);
    void serve_events(const HttpExchange& exchange);
    void serve_answer(const HttpRequest& request, const HttpExchange& exchange);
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
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<CallPool> m_calls;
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

std::optional<std::string_view> single_header(const HttpRequest& request, std::string_view name) {
    // Two Host, Origin or key headers would leave it to chance which one a check reads.
    if (request.header_count(name) != 1) {
        return std::nullopt;
    }
    return request.header(name);
}

void add_common_headers(HttpResponse& response) {
    // The address may hold the key: no page of ours hands it on, and nothing is kept in a cache.
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // No other page may frame ours, where it could be worked by clicks the user did not mean.
    // The page loads only its own scripts, styles, fonts and pictures; PrimeVue sets inline
    // styles, and the bridge's question box brings its own style element.
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
        "manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

HttpResponse content(int status, std::string body, std::string type) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(type));
    add_common_headers(response);
    response.body = std::move(body);
    return response;
}

HttpResponse refusal(int status, const char* text) {
    HttpResponse response = content(status, text, "text/plain; charset=utf-8");
    response.close = true;
    return response;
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

std::optional<HttpResponse> BrowserShell::screen(const HttpRequest& head) {
    RequestFacts facts;
    facts.host = single_header(head, "host");
    facts.origin = single_header(head, "origin");
    if (head.header_count("origin") > 1) {
        facts.origin = std::string_view("(several)");
    }
    facts.key_header = single_header(head, kKeyHeader);
    const auto address_key = head.query_value(kKeyParameter);
    if (address_key) {
        facts.address_key = *address_key;
    }
    facts.to_program = head.path.rfind(kProgramFolder, 0) == 0 && head.path != kBridgeScriptPath;
    // The refusal's reason is not sent: it would tell a prober which check it passed.
    if (m_access->refusal(facts)) {
        return refusal(403, "Forbidden\n");
    }
    if (head.method != "GET" && head.method != "POST") {
        return refusal(405, "Method not allowed\n");
    }
    return std::nullopt;
}

void BrowserShell::handle(HttpRequest request, HttpExchange exchange) {
    if (request.method == "GET") {
        if (request.path == kEventsPath) {
            serve_events(exchange);
        } else {
            serve_file(request, exchange);
        }
    } else if (request.path == kCallPath) {
        serve_call(request, exchange);
    } else if (request.path == kAnswerPath) {
        serve_answer(request, exchange);
    } else {
        exchange.answer(refusal(404, "Not found\n"));
    }
}

void BrowserShell::serve_file(const HttpRequest& request, const HttpExchange& exchange) {
    if (request.path == kBridgeScriptPath) {
        exchange.answer(content(200, kBrowserBridgeScript, "text/javascript; charset=utf-8"));
        return;
    }
    // Browsers ask for it on every page whatever the page names.
    if (request.path == "/favicon.ico" && !m_options->icon_png.empty()) {
        exchange.answer(content(
            200, std::string(m_options->icon_png.begin(), m_options->icon_png.end()), "image/png"));
        return;
    }
    const auto file = find_page_file(m_options->page, request.path);
    if (!file) {
        exchange.answer(refusal(404, "Not found\n"));
        return;
    }
    const std::string type(content_type_for(file->path));
    exchange.answer(
        content(200, file->path == "index.html" ? m_index_html : std::string(file->bytes), type));
}

void BrowserShell::serve_call(HttpRequest& request, const HttpExchange& exchange) {
    // The whole message, its decoding included, is handled by a worker, so a large one never
    // holds up the server's thread. A call waits until the start-up hook has loaded the files,
    // so the page's first reads never see the empty lists of a half-started program.
    const bool queued = m_calls->submit([this, body = std::move(request.body), exchange] {
        wait_for_startup();
        m_bridge->handle_message(body, [&exchange](std::string reply) {
            exchange.answer(content(200, std::move(reply), "application/json"));
        });
    });
    if (!queued) {
        exchange.answer(
            content(503, R"({"id":null,"error":"the program is busy: too many calls are waiting"})",
                    "application/json"));
    }
}

void BrowserShell::serve_events(const HttpExchange& exchange) {
    auto stream = m_streams.open();
    StreamFeed feed;
    feed.pull = [stream, greeted = false](std::string& out) mutable {
        if (!greeted) {
            greeted = true;
            out += "retry: 2000\n\n";
            return StreamFeed::Pull::Data;
        }
        std::string message;
        switch (stream->next(message, std::chrono::milliseconds(0))) {
        case EventStream::Wait::Message:
            out += "data: " + message + "\n\n";
            return StreamFeed::Pull::Data;
        case EventStream::Wait::TimedOut:
            return StreamFeed::Pull::Nothing;
        case EventStream::Wait::Closed:
            break;
        }
        return StreamFeed::Pull::Ended;
    };
    feed.ended = [this, stream] { m_streams.close(stream); };
    feed.idle_text = ": ping\n\n";
    feed.idle_every = kStreamPing;
    exchange.stream(content(200, "", "text/event-stream"), std::move(feed));
}

void BrowserShell::serve_answer(const HttpRequest& request, const HttpExchange& exchange) {
    const auto parsed = parse_json_lenient_utf8(request.body);
    const nlohmann::ordered_json body = parsed ? *parsed : nlohmann::ordered_json();
    if (!body.is_object() || !body.contains("id") || !body["id"].is_number_integer() ||
        !body.contains("answer") || !body["answer"].is_string()) {
        exchange.answer(
            refusal(400, "An answer is {\"id\": number, \"answer\": \"yes\" or \"no\"}\n"));
        return;
    }
    const std::string text = body["answer"].get<std::string>();
    if (text != "yes" && text != "no") {
        exchange.answer(refusal(400, "The answer is \"yes\" or \"no\"\n"));
        return;
    }
    const bool taken = m_questions.answer(body["id"].get<std::int64_t>(),
                                          text == "yes" ? QuestionAnswer::Yes : QuestionAnswer::No);
    exchange.answer(content(taken ? 204 : 409, "", "text/plain; charset=utf-8"));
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

    m_server = std::make_unique<LoopbackServer>(static_cast<HttpHandler&>(*this));
    if (auto error = m_server->listen(m_browser.port)) {
        return error;
    }
    const int port = m_server->port();
    const std::string key = hex_text(*random);
    m_access.emplace(port, key);
    m_address = page_address(port, key);
    const auto index = find_page_file(options.page, "index.html");
    m_index_html = with_bridge_script(
        index ? index->bytes : "<!doctype html><html><head></head><body></body></html>",
        kPlatformName);
    m_calls = std::make_unique<CallPool>(kPageCallWorkers, kMostWaitingPageCalls);
    // Calls reach the bridge on a worker already, so it runs them where it is.
    m_bridge = std::make_unique<Bridge>(*options.bound, [](const std::function<void()>& work) {
        work();
        return true;
    });
    m_streams.set_on_change([server = m_server.get()] { server->wake(); });
    m_server->start();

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

    // Questions end first, so no call waits for an answer that cannot come. Then no request is
    // taken any more, the calls that run finish (the one that asked to quit among them), and
    // their answers go out before the server ends.
    m_questions.end();
    m_server->stop_taking_requests();
    m_calls.reset();
    m_streams.close_all();
    m_server->stop();
    m_streams.set_on_change({});
    m_startup.join();
    options.hooks.on_shutdown(&m_context);
    return std::nullopt;
}

} // namespace

std::unique_ptr<WebViewShell> makeBrowserShell(BrowserOptions options) {
    return std::make_unique<BrowserShell>(std::move(options));
}

} // namespace morvenhalt
