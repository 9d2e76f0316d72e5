// The browser-mode server over real loopback sockets, on an App with fake ports: who is refused,
// what a good call does, and how events and the exit question reach the open pages.

#include "app_internals.h"
#include "browser_shell.h"
#include "fakes.h"
#include "http_probe.h"
#include "joined_tasks.h"
#include "main_window_options.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using namespace std::chrono_literals;

const PageFile kPage[] = {
    {"index.html", "<html><head><title>t</title></head><body>the page</body></html>"},
    {"assets/app.js", "console.log(1);"},
};

using testing::JoinedTasks;

// One page's event stream, read on a thread of its own until the server ends it.
class StreamReader {
  public:
    StreamReader(int port, const std::string& cookie) {
        m_thread = std::thread([this, port, cookie] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(300, 0);
            client.Get("/.morvenhalt/events", {{"Cookie", cookie}},
                       [this](const char* data, std::size_t length) {
                           std::lock_guard guard(m_mutex);
                           m_text.append(data, length);
                           m_changed.notify_all();
                           return true;
                       });
            std::lock_guard guard(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
    }
    ~StreamReader() { m_thread.join(); }

    // Waits until the stream holds the text; the part after it is kept for the next wait.
    std::string wait_for(const std::string& text) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_text.find(text) != std::string::npos || m_ended; });
        const auto at = m_text.find(text);
        if (at == std::string::npos) {
            return "(the stream ended)";
        }
        std::string before = m_text.substr(0, at + text.size());
        m_text.erase(0, at + text.size());
        return before;
    }
    // The next event message's JSON.
    nlohmann::json next_data() {
        wait_for("data: ");
        const std::string line = wait_for("\n\n");
        return nlohmann::json::parse(line.substr(0, line.size() - 2), nullptr, false);
    }

  private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_ended = false;
};

class BrowserServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options = makeMainWindowOptions(*fixture.app, kPage, {}, Automation::Off, tasks.launcher());
        std::promise<std::string> printed;
        auto line = printed.get_future();
        BrowserOptions browser;
        browser.print_line = [&printed](const std::string& text) { printed.set_value(text); };
        shell = makeBrowserShell(std::move(browser));
        runner = std::thread([this] { run_result = shell->run(options); });
        printed_line = line.get();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(printed_line, found,
                                      std::regex(R"(http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+))")))
            << printed_line;
        port = std::stoi(found[1]);
        key = found[2];
        host = "127.0.0.1:" + std::to_string(port);
        cookie = "morvenhalt_" + std::to_string(port) + "=" + key;
    }

    void TearDown() override { stop(); }

    void stop() {
        if (runner.joinable()) {
            // A call waits for the start-up hook, which stores the context the quit goes to.
            call(R"({"id":0,"op":"IsRunning","args":[]})");
            fixture.app->quitFromTray();
            runner.join();
        }
        tasks.join();
    }

    // A request as a browser page of ours sends it, with every header given as a whole line.
    probe::Reply send(const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers, const std::string& body = "") {
        std::string request = method + " " + path + " HTTP/1.1\r\n";
        for (const auto& header : headers) {
            request += header + "\r\n";
        }
        request += "Connection: close\r\n";
        if (!body.empty() || method == "POST") {
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        request += "\r\n" + body;
        const auto reply = probe::exchange("127.0.0.1", port, request);
        EXPECT_TRUE(reply) << method << " " << path;
        return reply.value_or(probe::Reply{});
    }
    std::vector<std::string> ours() const {
        return {"Host: " + host, "Origin: http://" + host, "Cookie: " + cookie};
    }
    nlohmann::json call(const std::string& message) {
        const auto reply = send("POST", "/.morvenhalt/call", ours(), message);
        EXPECT_EQ(reply.status, 200) << message;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    testing::AppFixture fixture;
    JoinedTasks tasks;
    ShellOptions options;
    std::unique_ptr<WebViewShell> shell;
    std::thread runner;
    std::optional<std::string> run_result{"did not run"};
    std::string printed_line;
    int port = 0;
    std::string key;
    std::string host;
    std::string cookie;
};

const std::string kCreateRule =
    R"({"id":1,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":5,)"
    R"("actions":[{"type":"monitor_off","process_name":"","delay":0}]}]})";

TEST_F(BrowserServerTest, RefusedRequestsAreAnswered403AndChangeNothing) {
    // The server has started up before anything is compared.
    ASSERT_EQ(call(R"({"id":1,"op":"GetRules","args":[]})")["result"].size(), 0u);
    const auto files_before = fixture.files->contents();

    const std::string wrong_cookie =
        "Cookie: morvenhalt_" + std::to_string(port) + "=" + std::string(key.size(), 'a');
    const std::string our_host = "Host: " + host;
    const std::string our_origin = "Origin: http://" + host;
    const std::string our_cookie = "Cookie: " + cookie;
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases = {
        {"no key", "POST", "/.morvenhalt/call", {our_host, our_origin}},
        {"a wrong key", "POST", "/.morvenhalt/call", {our_host, our_origin, wrong_cookie}},
        {"a wrong key in the address", "GET", "/?key=" + std::string(key.size(), 'a'), {our_host}},
        {"the page without the key", "GET", "/", {our_host}},
        {"the bridge script without the key", "GET", "/.morvenhalt/bridge.js", {our_host}},
        {"a foreign Host",
         "POST",
         "/.morvenhalt/call",
         {"Host: evil.example:" + std::to_string(port), our_origin, our_cookie}},
        {"a foreign Host for the page",
         "GET",
         "/?key=" + key,
         {"Host: evil.example:" + std::to_string(port)}},
        {"no Host", "POST", "/.morvenhalt/call", {our_origin, our_cookie}},
        {"two Hosts",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Host: evil.example", our_origin, our_cookie}},
        {"a POST with a foreign Origin",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Origin: http://evil.example", our_cookie}},
        {"a POST from another port of this host",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Origin: http://127.0.0.1:1", our_cookie}},
        {"an event stream with a foreign Origin",
         "GET",
         "/.morvenhalt/events",
         {our_host, "Origin: http://evil.example", our_cookie}},
        {"an event stream without the key", "GET", "/.morvenhalt/events", {our_host}},
        {"an answer with a foreign Origin",
         "POST",
         "/.morvenhalt/answer",
         {our_host, "Origin: http://evil.example", our_cookie}},
    };
    for (const auto& c : cases) {
        const std::string body =
            c.path == "/.morvenhalt/answer" ? R"({"id":1,"answer":"yes"})" : kCreateRule;
        const auto reply = send(c.method, c.path, c.headers, c.method == "POST" ? body : "");
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_FALSE(reply.has_header_starting("access-control-")) << c.name;
        EXPECT_FALSE(reply.has_header_starting("set-cookie")) << c.name;
        EXPECT_EQ(reply.body.find(key), std::string::npos) << c.name;
        EXPECT_EQ(reply.body.find("the page"), std::string::npos) << c.name;
    }

    EXPECT_EQ(call(R"({"id":2,"op":"GetRules","args":[]})")["result"].size(), 0u);
    EXPECT_EQ(fixture.files->contents(), files_before);
    EXPECT_FALSE(fixture.app->IsQuitting());
}

TEST_F(BrowserServerTest, NothingListensBeyondTheLoopbackAddresses) {
    EXPECT_TRUE(probe::can_connect("127.0.0.1", port));
    // Another address of the loopback range: a server bound to every address would answer here.
    EXPECT_FALSE(probe::can_connect("127.0.0.2", port));
    const auto addresses = probe::listening_addresses(port);
    ASSERT_FALSE(addresses.empty());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const auto& address : addresses) {
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    }
}

TEST_F(BrowserServerTest, ThePrintedAddressTradesTheKeyForACookieAndServesThePage) {
    EXPECT_EQ(printed_line.find(key), printed_line.rfind(key));
    const auto page = send("GET", "/?key=" + key, {"Host: " + host});
    EXPECT_EQ(page.status, 200);
    ASSERT_EQ(page.headers.count("set-cookie"), 1u);
    EXPECT_EQ(page.headers.find("set-cookie")->second,
              cookie + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_EQ(page.headers.find("referrer-policy")->second, "no-referrer");
    EXPECT_NE(
        page.body.find(R"(<head><script src="/.morvenhalt/bridge.js" data-transport="http">)"),
        std::string::npos);
    EXPECT_NE(page.body.find("the page"), std::string::npos);

    const auto script = send("GET", "/assets/app.js", {"Host: " + host, "Cookie: " + cookie});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "console.log(1);");
    EXPECT_EQ(script.headers.find("content-type")->second, "text/javascript; charset=utf-8");
    EXPECT_EQ(script.headers.count("set-cookie"), 0u);

    const auto bridge =
        send("GET", "/.morvenhalt/bridge.js", {"Host: " + host, "Cookie: " + cookie});
    EXPECT_EQ(bridge.status, 200);
    EXPECT_NE(bridge.body.find("function httpTransport()"), std::string::npos);
    EXPECT_EQ(send("GET", "/missing.txt", {"Host: " + host, "Cookie: " + cookie}).status, 404);
    // Over IPv6 loopback too, where the machine has it.
    if (probe::can_connect("::1", port)) {
        const auto v6 =
            probe::exchange("::1", port,
                            "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) +
                                "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(v6);
        EXPECT_EQ(v6->status, 200);
    }
}

TEST_F(BrowserServerTest, ACallWithTheCookieRunsTheOperationAndAnswersAsTheBridgeDoes) {
    EXPECT_EQ(call(R"({"id":3,"op":"GetAppVersion","args":[]})"),
              nlohmann::json::parse(R"({"id":3,"result":")" MORVENHALT_VERSION R"("})"));
    EXPECT_EQ(call(kCreateRule), nlohmann::json::parse(R"({"id":1,"result":null})"));
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
    EXPECT_EQ(call(R"({"id":4,"op":"NoSuchThing","args":[]})"),
              nlohmann::json::parse(R"({"id":4,"error":"unknown operation \"NoSuchThing\""})"));
    EXPECT_EQ(call("not json")["error"], "the message is not valid JSON");
    EXPECT_EQ(send("PUT", "/.morvenhalt/call", ours(), kCreateRule).status, 405);
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
}

TEST_F(BrowserServerTest, EventsReachEveryOpenPage) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    StreamReader first(port, cookie);
    StreamReader second(port, cookie);
    first.wait_for("retry: ");
    second.wait_for("retry: ");

    fixture.app->OpenSettings();
    fixture.app->ShowNotification("Заголовок", "Текст");
    for (auto* page : {&first, &second}) {
        EXPECT_EQ(page->next_data(),
                  nlohmann::json::parse(R"({"event":"open-settings","items":[true]})"));
        EXPECT_EQ(page->next_data(),
                  nlohmann::json::parse(R"({"event":"show-notification","items":[)"
                                        R"({"title":"Заголовок","message":"Текст"}]})"));
    }
    stop();
    EXPECT_EQ(first.wait_for("never sent"), "(the stream ended)");
}

TEST_F(BrowserServerTest, TheExitQuestionIsAskedInThePageAndAnsweredThere) {
    Settings settings = fixture.app->GetSettings();
    settings.CloseBehavior = "exit";
    ASSERT_FALSE(fixture.app->SaveSettings(settings));
    StreamReader page(port, cookie);
    page.wait_for("retry: ");

    auto close = std::async(std::launch::async,
                            [&] { return call(R"({"id":9,"op":"RequestClose","args":[]})"); });
    const auto asked = page.next_data();
    ASSERT_TRUE(asked.contains("question")) << asked;
    EXPECT_EQ(asked["question"]["title"], "Выход из приложения");
    EXPECT_EQ(asked["question"]["message"],
              "Все активные таймеры будут остановлены. Выйти из приложения?");
    const auto id = asked["question"]["id"].get<std::int64_t>();
    const auto answer = [&](std::int64_t which, const std::string& text) {
        return send("POST", "/.morvenhalt/answer", ours(),
                    R"({"id":)" + std::to_string(which) + R"(,"answer":")" + text + R"("})")
            .status;
    };
    EXPECT_EQ(answer(id, "maybe"), 400);
    EXPECT_EQ(answer(id, "no"), 204);
    EXPECT_EQ(close.get()["result"], nullptr);
    EXPECT_EQ(page.next_data(), nlohmann::json({{"settled", id}}));
    EXPECT_EQ(answer(id, "yes"), 409);
    EXPECT_FALSE(fixture.app->IsQuitting());

    close = std::async(std::launch::async,
                       [&] { return call(R"({"id":10,"op":"RequestClose","args":[]})"); });
    const auto again = page.next_data();
    ASSERT_TRUE(again.contains("question")) << again;
    EXPECT_EQ(answer(again["question"]["id"].get<std::int64_t>(), "yes"), 204);
    // Yes stops the program: the shell's run returns, cleanly, with the stop signal raised.
    runner.join();
    EXPECT_EQ(run_result, std::nullopt);
    EXPECT_TRUE(fixture.app->IsQuitting());
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).is_raised());
    close.wait();
}

TEST_F(BrowserServerTest, APortInUseIsAnErrorOfRun) {
    testing::AppFixture other;
    JoinedTasks other_tasks;
    const ShellOptions other_options =
        makeMainWindowOptions(*other.app, kPage, {}, Automation::Off, other_tasks.launcher());
    BrowserOptions browser;
    browser.port = port;
    bool printed = false;
    browser.print_line = [&printed](const std::string&) { printed = true; };
    const auto error = makeBrowserShell(std::move(browser))->run(other_options);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot listen on 127.0.0.1 port " + std::to_string(port)),
              std::string::npos);
    EXPECT_FALSE(printed);
}

} // namespace
} // namespace morvenhalt
