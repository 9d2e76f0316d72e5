// The browser-mode server over real loopback sockets, on an App with fake ports: who is refused,
// what a good call does, and how events and the exit question reach the open pages.

#include "app_internals.h"
#include "browser_shell.h"
#include "fakes.h"
#include "http_probe.h"
#include "joined_tasks.h"
#include "json_reader.h"
#include "main_window_options.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using namespace std::chrono_literals;

// The words "the page" mark the content: tests search replies for them to see whether the page was
// given out.
const PageFile kPage[] = {
    {"index.html", "<html><head><title>t</title></head><body>the page</body></html>"},
    {"assets/app.js", "console.log(1);"},
};

// A few bytes are enough, since the test compares what comes back byte for byte and decodes no
// image.
const std::vector<std::uint8_t> kIcon = {0x89, 'P', 'N', 'G'};

using testing::JoinedTasks;

// One page's event stream, read on a thread of its own until the server ends it.
class StreamReader {
  public:
    // The socket is connected before the thread starts, so the thread finds it set. The thread
    // starts in the body rather than in an initialiser because it uses the mutex, the condition
    // and the text, which are declared after it. The 300-second limit keeps a quiet stream from
    // looking like an ended one.
    StreamReader(int port, const std::string& key) {
        m_socket = probe::connect_to("127.0.0.1", port, 300);
        m_thread = std::thread([this, port, key] {
            probe::send_all(m_socket, "GET /.morvenhalt/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(port) + "\r\nX-Morvenhalt-Key: " + key +
                                          "\r\n\r\n");
            std::array<char, 4096> buffer{};
            while (true) {
                // Received outside the lock, so wait_for can search and take text while this
                // thread is blocked waiting for more.
                const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                std::lock_guard guard(m_mutex);
                m_text.append(buffer.data(), static_cast<std::size_t>(n));
                m_changed.notify_all();
            }
            // Marked under the lock and announced, so a waiter whose text will not come wakes up
            // instead of waiting for ever.
            std::lock_guard guard(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
    }
    ~StreamReader() {
        // Ends our side, so a stream the server still serves ends too.
        shutdown(m_socket, SHUT_RDWR);
        // The shutdown before this makes a blocked recv return, which lets the thread finish. The
        // descriptor is closed after the join, because its number could be given to another socket
        // while the thread still read from it.
        m_thread.join();
        close(m_socket);
    }

    // Waits until the stream holds the text; the part after it is kept for the next wait.
    std::string wait_for(const std::string& text) {
        std::unique_lock lock(m_mutex);
        // The text is looked for again after the end too, so what arrived before the stream ended
        // is still found.
        m_changed.wait(lock, [&] { return m_text.find(text) != std::string::npos || m_ended; });
        const auto at = m_text.find(text);
        if (at == std::string::npos) {
            return "(the stream ended)";
        }
        // Gives back and removes everything up to and including the text. With "retry: 1" in the
        // buffer, waiting for "retry: " takes those 7 characters and leaves "1".
        std::string before = m_text.substr(0, at + text.size());
        m_text.erase(0, at + text.size());
        return before;
    }
    // The next event message's JSON.
    nlohmann::json next_data() {
        // Skips to the payload, past a retry line or anything else before it, then reads to the
        // empty line that ends the message and cuts off its two line feeds. Parsing without
        // exceptions turns bad text, or the notice of an ended stream, into a discarded value,
        // which then fails the caller's comparison.
        wait_for("data: ");
        const std::string line = wait_for("\n\n");
        return nlohmann::json::parse(line.substr(0, line.size() - 2), nullptr, false);
    }

  private:
    int m_socket = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // What has been received but not yet handed out by wait_for. Like m_ended it is guarded by
    // m_mutex.
    std::string m_text;
    bool m_ended = false;
};

// The resident memory of this process, where the server runs.
std::size_t resident_bytes() {
    // The first two numbers in statm are the total and the resident size in pages. With pages of
    // 4096 bytes, 2560 resident pages are 10 MiB.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages_total = 0;
    std::size_t pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Each test gets its own app, its own port and a shell running on a second thread. The port and
// the key are taken from the printed line, as a user would get them, and the helpers below build
// requests from them.
class BrowserServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options =
            makeMainWindowOptions(*fixture.app, kPage, kIcon, Automation::Off, tasks.launcher());
        // The promise carries the line from the shell's thread to this one. Waiting for it holds
        // the test back until the port is known.
        std::promise<std::string> printed;
        auto line = printed.get_future();
        BrowserOptions browser;
        browser.print_line = [&printed](const std::string& text) { printed.set_value(text); };
        shell = makeBrowserShell(std::move(browser));
        // run blocks until the app quits, so it has its own thread. run_result is written there
        // and must be read only after runner has been joined.
        runner = std::thread([this] { run_result = shell->run(options); });
        printed_line = line.get();
        // "… http://127.0.0.1:PORT/?key=KEY in a browser"
        const std::string start = "http://127.0.0.1:";
        const auto at = printed_line.find(start);
        const auto key_at = printed_line.find("/?key=", at);
        ASSERT_NE(at, std::string::npos) << printed_line;
        ASSERT_NE(key_at, std::string::npos) << printed_line;
        // The port is what lies between the 17 characters of the start and "/?key=". The key
        // begins 6 characters after that marker and runs to the next space.
        port = std::stoi(printed_line.substr(at + start.size(), key_at - at - start.size()));
        key = printed_line.substr(key_at + 6, printed_line.find(' ', key_at) - key_at - 6);
        // 64 characters from 0 to 9 and a to f, that is 32 bytes in hexadecimal.
        ASSERT_EQ(key.size(), 64u) << printed_line;
        ASSERT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << printed_line;
        host = "127.0.0.1:" + std::to_string(port);
    }

    void TearDown() override { stop(); }

    void stop() {
        // A test may have stopped the server or joined the thread itself before TearDown comes
        // here. The check makes a second stop harmless; joining a finished thread twice would
        // throw.
        if (runner.joinable()) {
            // A call waits for the start-up hook, which stores the context the quit goes to.
            call(R"({"id":0,"op":"IsRunning","args":[]})");
            fixture.app->quitFromTray();
            // The shell's thread ends first, so run has returned before the tasks it was given a
            // launcher for are joined.
            runner.join();
        }
        tasks.join();
    }

    // A request as a browser page of ours sends it, with every header given as a whole line.
    probe::Reply send(const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers, const std::string& body = "") {
        // Nothing is added for Host, Origin or the key, so a caller can leave one out, repeat it
        // or give a wrong value.
        std::string request = method + " " + path + " HTTP/1.1\r\n";
        for (const auto& header : headers) {
            request += header + "\r\n";
        }
        // exchange reads until the server closes, so without this line a request would last until
        // the receive timeout.
        request += "Connection: close\r\n";
        // A POST states its length even when the body is empty, giving "Content-Length: 0". A GET
        // without a body states none.
        if (!body.empty() || method == "POST") {
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        request += "\r\n" + body;
        const auto reply = probe::exchange("127.0.0.1", port, request);
        EXPECT_TRUE(reply) << method << " " << path;
        // With no reply the result has status 0, so the caller's comparison fails instead of the
        // test crashing on an empty optional.
        return reply.value_or(probe::Reply{});
    }
    std::vector<std::string> ours() const {
        // The three lines that a call needs together: our own Host, an Origin matching it, and the
        // key in its header. The refusal cases each spoil part of this set.
        return {"Host: " + host, "Origin: http://" + host, "X-Morvenhalt-Key: " + key};
    }
    nlohmann::json call(const std::string& message) {
        // Status 200 is expected even when the operation fails, because such an error is reported
        // inside the JSON as "error".
        const auto reply = send("POST", "/.morvenhalt/call", ours(), message);
        EXPECT_EQ(reply.status, 200) << message;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    // Members are destroyed in reverse order, so the shell goes before the options, the tasks and
    // the app it works with. Keep the order when adding one.
    testing::AppFixture fixture;
    JoinedTasks tasks;
    ShellOptions options;
    std::unique_ptr<WebViewShell> shell;
    std::thread runner;
    // Starts as a text because nullopt is what a clean run returns. A test that sees nullopt then
    // knows that run came back.
    std::optional<std::string> run_result{"did not run"};
    std::string printed_line;
    int port = 0;
    std::string key;
    std::string host;
};

// A call that visibly changes the app if it gets through: it adds one rule. Refusals are checked
// by the rule count staying the same, and accepted calls by it rising to 1.
const std::string kCreateRule =
    R"({"id":1,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":5,)"
    R"("actions":[{"type":"monitor_off","process_name":"","delay":0}]}]})";

TEST_F(BrowserServerTest, RefusedRequestsAreAnswered403AndChangeNothing) {
    // The server has started up before anything is compared.
    ASSERT_EQ(call(R"({"id":1,"op":"GetRules","args":[]})")["result"].size(), 0u);
    // Taken after the first call, so what start-up may write is already in it. Comparing it again
    // at the end shows that no refused request reached the files.
    const auto files_before = fixture.files->contents();

    const std::string our_host = "Host: " + host;
    const std::string our_origin = "Origin: http://" + host;
    const std::string our_key = "X-Morvenhalt-Key: " + key;
    // As long as the real key, so the refusal has to come from its characters and not from its
    // length.
    const std::string wrong_key = "X-Morvenhalt-Key: " + std::string(key.size(), 'a');
    // What a browser sends to every port of 127.0.0.1 once any of them set it: never a key.
    const std::string key_cookie = "Cookie: morvenhalt_" + std::to_string(port) + "=" + key;
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::vector<std::string> headers;
    };
    // Each case is a good request with one matter spoiled, so the 403 can be traced to it: the
    // Host, the Origin, the key, or the place where the key is sent. Repeated headers belong here
    // too: a right key next to a wrong one, or our Host next to a foreign one, must not pass.
    const std::vector<Case> cases = {
        {"no key", "POST", "/.morvenhalt/call", {our_host, our_origin}},
        {"a wrong key", "POST", "/.morvenhalt/call", {our_host, our_origin, wrong_key}},
        {"the key in a cookie only",
         "POST",
         "/.morvenhalt/call",
         {our_host, our_origin, key_cookie}},
        {"the key in the address only",
         "POST",
         "/.morvenhalt/call?key=" + key,
         {our_host, our_origin}},
        {"two key headers, one wrong",
         "POST",
         "/.morvenhalt/call",
         {our_host, our_origin, wrong_key, our_key}},
        {"a wrong key in the address", "GET", "/?key=" + std::string(key.size(), 'a'), {our_host}},
        {"a foreign Host",
         "POST",
         "/.morvenhalt/call",
         {"Host: evil.example:" + std::to_string(port), our_origin, our_key}},
        {"a foreign Host for the page",
         "GET",
         "/?key=" + key,
         {"Host: evil.example:" + std::to_string(port)}},
        {"a foreign Host for a page file, as DNS rebinding sends it",
         "GET",
         "/assets/app.js",
         {"Host: evil.example:" + std::to_string(port)}},
        {"no Host", "POST", "/.morvenhalt/call", {our_origin, our_key}},
        {"two Hosts",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Host: evil.example", our_origin, our_key}},
        {"a POST with a foreign Origin",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Origin: http://evil.example", our_key}},
        {"a POST from another port of this host",
         "POST",
         "/.morvenhalt/call",
         {our_host, "Origin: http://127.0.0.1:1", our_key}},
        {"an event stream with a foreign Origin",
         "GET",
         "/.morvenhalt/events",
         {our_host, "Origin: http://evil.example", our_key}},
        {"an event stream without the key", "GET", "/.morvenhalt/events", {our_host}},
        {"an event stream with the key in a cookie only",
         "GET",
         "/.morvenhalt/events",
         {our_host, key_cookie}},
        {"an answer without the key", "POST", "/.morvenhalt/answer", {our_host, our_origin}},
        {"an answer with a foreign Origin",
         "POST",
         "/.morvenhalt/answer",
         {our_host, "Origin: http://evil.example", our_key}},
    };
    for (const auto& c : cases) {
        // The body suits the path, so a request that slipped through would take effect and show up
        // in the checks below, rather than fail for a malformed body.
        const std::string body =
            c.path == "/.morvenhalt/answer" ? R"({"id":1,"answer":"yes"})" : kCreateRule;
        const auto reply = send(c.method, c.path, c.headers, c.method == "POST" ? body : "");
        EXPECT_EQ(reply.status, 403) << c.name;
        // Without access-control headers a browser keeps the reply from a page of another origin.
        // The refusal must also set no cookie and contain neither the key nor the page.
        EXPECT_FALSE(reply.has_header_starting("access-control-")) << c.name;
        EXPECT_FALSE(reply.has_header_starting("set-cookie")) << c.name;
        EXPECT_EQ(reply.body.find(key), std::string::npos) << c.name;
        EXPECT_EQ(reply.body.find("the page"), std::string::npos) << c.name;
    }

    EXPECT_EQ(call(R"({"id":2,"op":"GetRules","args":[]})")["result"].size(), 0u);
    EXPECT_EQ(fixture.files->contents(), files_before);
    EXPECT_FALSE(fixture.app->IsQuitting());
}

TEST_F(BrowserServerTest, BothLoopbackAddressesListenAndNothingElse) {
    EXPECT_TRUE(probe::can_connect("127.0.0.1", port));
    // Another address of the loopback range: a server bound to every address would answer here.
    EXPECT_FALSE(probe::can_connect("127.0.0.2", port));
    const auto addresses = probe::listening_addresses(port);
    ASSERT_FALSE(addresses.empty());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const auto& address : addresses) {
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    }
    // Where the machine has IPv6 loopback, the server holds it too, so "localhost" cannot lead a
    // browser to somebody else's server on our port.
    if (const int v6 = probe::listen_on_ipv6_loopback(0); v6 >= 0) {
        close(v6);
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), "::1"), addresses.end());
    }
}

TEST_F(BrowserServerTest, ThePageIsServedWithoutACookieAndMayNotBeFramed) {
    // The first and the last place of the key are the same, so the printed line holds it once.
    EXPECT_EQ(printed_line.find(key), printed_line.rfind(key));
    const auto page = send("GET", "/?key=" + key, {"Host: " + host});
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.has_header_starting("set-cookie"));
    // The address of the page carries the key. This policy keeps the browser from passing that
    // address on in a Referer header when the page requests something else.
    EXPECT_EQ(page.headers.find("referrer-policy")->second, "no-referrer");
    EXPECT_EQ(page.headers.find("x-frame-options")->second, "DENY");
    ASSERT_EQ(page.headers.count("content-security-policy"), 1u);
    const std::string policy = page.headers.find("content-security-policy")->second;
    // The semicolon after 'self' is part of the check: it ends the list of script sources there,
    // so no further source can follow unnoticed.
    for (const char* part :
         {"frame-ancestors 'none'", "script-src 'self';", "default-src 'none'"}) {
        EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
    }
    // The script tag must come directly after <head>, so it runs before the scripts of the page.
    EXPECT_NE(page.body.find(R"(<head><script src="/.morvenhalt/bridge.js" data-transport="http" )"
                             R"(data-platform="linux">)"),
              std::string::npos);
    EXPECT_NE(page.body.find("the page"), std::string::npos);
    EXPECT_EQ(page.body.find(key), std::string::npos);

    // The page's files are the same for everyone and need no key: a reload, which cannot send
    // the header, finds them.
    const auto reload = send("GET", "/", {"Host: " + host});
    EXPECT_EQ(reload.status, 200);
    // The reload is sent without a key and must give the same body, which is possible because the
    // key is not written into the page.
    EXPECT_EQ(reload.body, page.body);
    const auto script = send("GET", "/assets/app.js", {"Host: " + host});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "console.log(1);");
    EXPECT_EQ(script.headers.find("content-type")->second, "text/javascript; charset=utf-8");
    const auto bridge = send("GET", "/.morvenhalt/bridge.js", {"Host: " + host});
    EXPECT_EQ(bridge.status, 200);
    EXPECT_NE(bridge.body.find("function httpTransport()"), std::string::npos);
    const auto icon = send("GET", "/favicon.ico", {"Host: " + host});
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.headers.find("content-type")->second, "image/png");
    // Built from both ends of the vector, so length and bytes are compared and not just the text
    // up to a zero byte.
    EXPECT_EQ(icon.body, std::string(kIcon.begin(), kIcon.end()));
    EXPECT_EQ(send("GET", "/missing.txt", {"Host: " + host}).status, 404);
    // Over IPv6 loopback too, where the machine has it.
    if (probe::can_connect("::1", port)) {
        // Sent directly because send connects over IPv4. In a Host header an IPv6 address stands
        // in brackets before the port, and the server has to accept that form as its own.
        const auto v6 = probe::exchange("::1", port,
                                        "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) +
                                            "\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(v6);
        EXPECT_EQ(v6->status, 200);
    }
}

TEST_F(BrowserServerTest, ACallWithTheKeyRunsTheOperationAndAnswersAsTheBridgeDoes) {
    // MORVENHALT_VERSION is a string literal, joined to the raw strings on both sides when
    // compiled. The reply repeats the id of the call, which lets a page match answers to its
    // calls.
    EXPECT_EQ(call(R"({"id":3,"op":"GetAppVersion","args":[]})"),
              nlohmann::json::parse(R"({"id":3,"result":")" MORVENHALT_VERSION R"("})"));
    EXPECT_EQ(call(kCreateRule), nlohmann::json::parse(R"({"id":1,"result":null})"));
    // Asks the app itself, since the null result of CreateRule does not show that a rule was
    // added.
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
    EXPECT_EQ(call(R"({"id":4,"op":"NoSuchThing","args":[]})"),
              nlohmann::json::parse(R"({"id":4,"error":"unknown operation \"NoSuchThing\""})"));
    EXPECT_EQ(call("not json")["error"], "the message is not valid JSON");
    // The headers and the body are those of a good call and just the method differs. The rule
    // count staying at 1 shows that the body was not run.
    EXPECT_EQ(send("PUT", "/.morvenhalt/call", ours(), kCreateRule).status, 405);
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
}

TEST_F(BrowserServerTest, EventsReachEveryOpenPage) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    StreamReader first(port, key);
    StreamReader second(port, key);
    // The server sends this text when a stream opens, and it is taken as the sign that the stream
    // is in place. An event raised earlier would be lost to a page not yet listening.
    first.wait_for("retry: ");
    second.wait_for("retry: ");

    fixture.app->OpenSettings();
    fixture.app->ShowNotification("Заголовок", "Текст");
    for (auto* page : {&first, &second}) {
        // Read in the order they were raised, from each page separately: one page taking an event
        // does not use it up for the other.
        EXPECT_EQ(page->next_data(),
                  nlohmann::json::parse(R"({"event":"open-settings","items":[true]})"));
        EXPECT_EQ(page->next_data(),
                  nlohmann::json::parse(R"({"event":"show-notification","items":[)"
                                        R"({"title":"Заголовок","message":"Текст"}]})"));
    }
    stop();
    // This text is never sent, so the wait can end in just one way: the server has closed the
    // stream while stopping.
    EXPECT_EQ(first.wait_for("never sent"), "(the stream ended)");
}

TEST_F(BrowserServerTest, TheExitQuestionIsAskedInThePageAndAnsweredThere) {
    Settings settings = fixture.app->GetSettings();
    // With this setting a request to close leads to the question, so it is saved before the
    // request is sent.
    settings.CloseBehavior = "exit";
    ASSERT_FALSE(fixture.app->SaveSettings(settings));
    StreamReader page(port, key);
    page.wait_for("retry: ");

    // The call does not return until the question is answered, so it runs on another thread while
    // this one reads the question and answers it.
    auto close = std::async(std::launch::async,
                            [&] { return call(R"({"id":9,"op":"RequestClose","args":[]})"); });
    const auto asked = page.next_data();
    ASSERT_TRUE(asked.contains("question")) << asked;
    EXPECT_EQ(asked["question"]["title"], "Выход из приложения");
    EXPECT_EQ(asked["question"]["message"],
              "Все активные таймеры будут остановлены. Выйти из приложения?");
    const auto id = asked["question"]["id"].get<std::int64_t>();
    // Gives back the status alone. The text goes into the JSON without escaping, so it must be a
    // plain word.
    const auto answer = [&](std::int64_t which, const std::string& text) {
        return send("POST", "/.morvenhalt/answer", ours(),
                    R"({"id":)" + std::to_string(which) + R"(,"answer":")" + text + R"("})")
            .status;
    };
    // An answer that is neither yes nor no gets 400 and leaves the question open, which is why the
    // same id is still taken on the next line with 204. Once the question is settled, a further
    // answer gets 409.
    EXPECT_EQ(answer(id, "maybe"), 400);
    EXPECT_EQ(answer(id, "no"), 204);
    EXPECT_EQ(close.get()["result"], nullptr);
    // The pages are told that the question is over, so one that did not answer can take it down.
    EXPECT_EQ(page.next_data(), nlohmann::json({{"settled", id}}));
    EXPECT_EQ(answer(id, "yes"), 409);
    EXPECT_FALSE(fixture.app->IsQuitting());

    // The first future was used up by get, so a new one takes its place. The second question has
    // an id of its own, and the answer must use that one.
    close = std::async(std::launch::async,
                       [&] { return call(R"({"id":10,"op":"RequestClose","args":[]})"); });
    const auto again = page.next_data();
    ASSERT_TRUE(again.contains("question")) << again;
    EXPECT_EQ(answer(again["question"]["id"].get<std::int64_t>(), "yes"), 204);
    // Yes stops the program: the shell's run returns, cleanly, with the stop signal raised.
    runner.join();
    // Read after the join, so the write on the other thread is complete. TearDown finds the thread
    // already joined and skips the quit.
    EXPECT_EQ(run_result, std::nullopt);
    EXPECT_TRUE(fixture.app->IsQuitting());
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).is_raised());
    // The lambda uses the fixture, so it has to finish before the test does.
    close.wait();
}

// Runs another shell on the port and gives back its error; the line with the address must not
// have been printed.
std::optional<std::string> run_on_port(int port) {
    // The second shell gets its own app and tasks, so it shares nothing but the port with a server
    // that is already running.
    testing::AppFixture other;
    JoinedTasks other_tasks;
    const ShellOptions other_options =
        makeMainWindowOptions(*other.app, kPage, {}, Automation::Off, other_tasks.launcher());
    BrowserOptions browser;
    browser.port = port;
    bool printed = false;
    browser.print_line = [&printed](const std::string&) { printed = true; };
    // Runs on the calling thread and comes back because listening fails. On a port it could take,
    // run would go on serving and the test would hang, so callers must pass a port that is held.
    auto error = makeBrowserShell(std::move(browser))->run(other_options);
    EXPECT_FALSE(printed);
    return error;
}

TEST_F(BrowserServerTest, APortInUseIsAnErrorOfRun) {
    const auto error = run_on_port(port);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot listen on 127.0.0.1 port " + std::to_string(port)),
              std::string::npos)
        << *error;
}

TEST(BrowserServerPorts, APortHeldByAnotherProgramOnIpv6LoopbackIsRefusedWithItsReason) {
    // Another account's server on [::1] at a port free on 127.0.0.1: serving on 127.0.0.1 alone
    // would send whoever opens localhost:PORT to that server.
    const int held = probe::listen_on_ipv6_loopback(0);
    if (held < 0) {
        GTEST_SKIP() << "this machine has no IPv6 loopback, so nobody can hold one";
    }
    // The kernel picked this number for IPv6. The held socket is limited to IPv6, so the same
    // number is normally free on IPv4, and the assertion confirms it: otherwise the refusal could
    // come from the wrong address.
    const int port = probe::local_port(held);
    ASSERT_FALSE(probe::can_connect("127.0.0.1", port)) << "the port is not free on 127.0.0.1";
    const auto error = run_on_port(port);
    // Closed once run has returned and before the next assertion, which can leave the test early.
    close(held);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot listen on [::1] port " + std::to_string(port)), std::string::npos)
        << *error;
    EXPECT_NE(error->find("choose another --port"), std::string::npos) << *error;
    // The refusal let go of 127.0.0.1 too.
    EXPECT_FALSE(probe::can_connect("127.0.0.1", port));
}

TEST_F(BrowserServerTest, HeadersPastTheBoundAreRefusedBeforeTheyAreRead) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    // Measured after a first call, so memory taken during start-up is not counted as growth. The
    // server runs in this process, which is why its use shows up here.
    const std::size_t before = resident_bytes();
    // Two at once, each far more header text than any request has, and no key.
    constexpr std::size_t kAttack = 256 * 1024 * 1024;
    std::vector<std::future<std::size_t>> attacks;
    for (int i = 0; i < 2; ++i) {
        attacks.push_back(std::async(std::launch::async, [this] {
            const int socket_fd = probe::connect_to("127.0.0.1", port, 60);
            const std::string line = "X-Padding: " + std::string(1000, 'a') + "\r\n";
            std::string chunk = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
            // A padding line is 1013 bytes, so a chunk of about 1 MiB holds more than a thousand
            // of them. It is built once and sent again and again.
            while (chunk.size() < 1024 * 1024) {
                chunk += line;
            }
            std::size_t sent = 0;
            while (sent < kAttack) {
                const std::size_t now = probe::send_all(socket_fd, chunk);
                sent += now;
                // Fewer bytes than given means that the connection failed or the wait ran out, so
                // sending more is pointless.
                if (now < chunk.size()) {
                    break;
                }
            }
            close(socket_fd);
            return sent;
        }));
    }
    // A quarter of 256 MiB is 64 MiB. The bound is generous because the socket buffers on both
    // sides take in bytes that the server does not read, so the sender notices the close late.
    for (auto& attack : attacks) {
        // The server stopped reading and closed the connection long before the end.
        EXPECT_LT(attack.get(), kAttack / 4);
    }
    // Many header lines, each short: refused by their count.
    std::vector<std::string> many;
    // The longest of these, "X-499: 1", is 10 bytes with its line end, so the 500 together stay
    // below 5000 bytes. That puts the number of lines to the test rather than their size.
    for (int i = 0; i < 500; ++i) {
        many.push_back("X-" + std::to_string(i) + ": 1");
    }
    many.push_back("Host: " + host);
    EXPECT_EQ(send("GET", "/", many).status, 431);

    // The allowed growth of 64 MiB is an eighth of the 512 MiB offered by the two connections, so
    // a server that stored what it was sent would go past it.
    const std::size_t after = resident_bytes();
    // Shifting right by 20 bits divides by 1048576 and gives whole MiB.
    std::printf("resident memory: %zu MiB before, %zu MiB after two 256 MiB header attacks\n",
                before >> 20, after >> 20);
    // A bound on correctness, far above what the server keeps per connection.
    EXPECT_LT(after, before + 64 * 1024 * 1024);
    EXPECT_EQ(call(R"({"id":2,"op":"GetAppVersion","args":[]})")["result"], MORVENHALT_VERSION);
}

// A connection that sends a head slowly, a line at a time, until the server ends it.
class SlowHead {
  public:
    // Sends a request line and a Host but no empty line, so the head stays unfinished and the
    // server has to go on waiting.
    SlowHead(int port, const std::string& host)
        : m_socket(probe::connect_to("127.0.0.1", port, 60)) {
        probe::send_all(m_socket, "GET / HTTP/1.1\r\nHost: " + host + "\r\n");
    }
    // The object owns its socket, so the tests hold it through unique_ptr: a copy would close the
    // same descriptor twice.
    ~SlowHead() { close(m_socket); }
    // Sends a header line whenever the server has been quiet for a second, and gives back whether
    // the server ended the connection before `most_lines` were sent.
    bool wait_until_ended(int most_lines) {
        // Each round either waits up to a second and sends a line, or reads what has come. Both
        // count, so 120 rounds last about two minutes at most.
        for (int line = 0; line < most_lines; ++line) {
            pollfd polled{m_socket, POLLIN, 0};
            // A positive result means there are bytes to read or the connection has ended, and
            // recv tells which: zero or less is the end.
            if (poll(&polled, 1, 1000) > 0) {
                std::array<char, 4096> buffer{};
                const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    return true;
                }
                // The server's reply comes before its close, so it is stored, and a later round
                // sees the end itself.
                m_reply.append(buffer.data(), static_cast<std::size_t>(n));
                continue;
            }
            const std::string header = "X-Slow-" + std::to_string(line) + ": 1\r\n";
            // A line that cannot be sent whole also counts as the end, as the server may have
            // closed between the poll and the send.
            if (probe::send_all(m_socket, header) < header.size()) {
                return true;
            }
        }
        return false;
    }
    const std::string& reply() const { return m_reply; }

  private:
    int m_socket;
    std::string m_reply;
};

TEST_F(BrowserServerTest, SlowHeadsDoNotHoldUpCallsAndAreCutOff) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    // Far more than the old server's sixteen threads and than the call workers.
    std::vector<std::unique_ptr<SlowHead>> slow;
    // The 40 connections are opened before the calls below and all have unfinished heads. A server
    // that gave each of them a worker would have none left for a call.
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<SlowHead>(port, host));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(call(R"({"id":2,"op":"GetAppVersion","args":[]})")["result"], MORVENHALT_VERSION)
            << i;
    }
    // One that keeps sending, a line a second, and all the rest: the head's deadline ends them
    // all, however many lines come.
    std::vector<std::future<bool>> ended;
    // Each connection has its own thread so that all keep sending during the same time. Taken one
    // after another, the later ones would be silent and would show nothing about heads that keep
    // moving.
    for (auto& connection : slow) {
        ended.push_back(std::async(std::launch::async,
                                   [&connection] { return connection->wait_until_ended(120); }));
    }
    for (std::size_t i = 0; i < ended.size(); ++i) {
        // The futures were added in the order of the connections, so index i belongs to slow[i].
        // Its reply is read after get, when the thread has stopped writing to it.
        EXPECT_TRUE(ended[i].get()) << "slow connection " << i << " was never ended";
        EXPECT_EQ(slow[i]->reply().rfind("HTTP/1.1 408 ", 0), 0u) << slow[i]->reply();
    }
    EXPECT_EQ(call(R"({"id":3,"op":"GetAppVersion","args":[]})")["result"], MORVENHALT_VERSION);
}

TEST_F(BrowserServerTest, ManyOpenStreamsTakeNoCallWorkerAndTheOldestGivesWayPastTheBound) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    std::vector<std::unique_ptr<StreamReader>> pages;
    for (int i = 0; i < 32; ++i) {
        pages.push_back(std::make_unique<StreamReader>(port, key));
        // Waiting for each stream before the next is opened fixes their order, so pages.front() is
        // sure to be the oldest.
        ASSERT_NE(pages.back()->wait_for("retry: "), "(the stream ended)") << "stream " << i;
    }
    // The calls must be answered while 32 streams are open, which fails if an open stream occupies
    // a thread that calls need.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(call(R"({"id":2,"op":"GetAppVersion","args":[]})")["result"], MORVENHALT_VERSION)
            << i;
    }
    fixture.app->OpenSettings();
    // This also takes the event out of each stream, so the later reads see the second OpenSettings
    // and not this one.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i]->next_data(),
                  nlohmann::json::parse(R"({"event":"open-settings","items":[true]})"))
            << "stream " << i;
    }
    // One more than the bound: the oldest ends, and its page would open another.
    StreamReader newest(port, key);
    // The 33rd stream is let in and the first one is ended for it. The newest page and the last of
    // the earlier ones still receive the next event.
    ASSERT_NE(newest.wait_for("retry: "), "(the stream ended)");
    EXPECT_EQ(pages.front()->wait_for("never sent"), "(the stream ended)");
    fixture.app->OpenSettings();
    EXPECT_EQ(newest.next_data(),
              nlohmann::json::parse(R"({"event":"open-settings","items":[true]})"));
    EXPECT_EQ(pages.back()->next_data(),
              nlohmann::json::parse(R"({"event":"open-settings","items":[true]})"));
}

TEST_F(BrowserServerTest, BodiesAreFramedByTheirLengthOnly) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    // send would add a Content-Length of its own, so this builds the request with the framing
    // lines just as given. Each of them brings its own line end, and the \r\n after them closes
    // the head.
    const auto raw = [&](const std::string& framing, const std::string& body) {
        std::string request = "POST /.morvenhalt/call HTTP/1.1\r\n";
        for (const auto& header : ours()) {
            request += header + "\r\n";
        }
        request +=
            "Content-Type: application/json\r\nConnection: close\r\n" + framing + "\r\n" + body;
        const auto reply = probe::exchange("127.0.0.1", port, request);
        // No reply counts as status 0, which shows up as a plain mismatch.
        return reply ? reply->status : 0;
    };
    // A chunked body the size of the old server's 512 MiB would have been taken whole; here the
    // head alone is refused.
    const std::string chunk = std::to_string(kCreateRule.size()) + "\r\n" + kCreateRule + "\r\n";
    EXPECT_EQ(raw("Transfer-Encoding: chunked\r\n", chunk + "0\r\n\r\n"), 501);
    // A Transfer-Encoding is refused with 501 even beside a length, so there is no choice to make
    // about which of the two frames the body.
    EXPECT_EQ(raw("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunk), 501);
    // Two lengths that disagree leave the end of the body unclear, hence 400. A negative length is
    // malformed and also gets 400.
    EXPECT_EQ(raw("Content-Length: 5\r\nContent-Length: 6\r\n", "{}"), 400);
    EXPECT_EQ(raw("Content-Length: -1\r\n", ""), 400);
    // Too many digits for 64 bits: the answer is 413, as for a length that is merely too large,
    // and the number must not wrap round to a small one.
    EXPECT_EQ(raw("Content-Length: 99999999999999999999999\r\n", ""), 413);
    // One byte over 4 MiB, 4194305, and no body follows. The refusal has to come from the header,
    // since a server that first waited for the bytes would not answer.
    EXPECT_EQ(raw("Content-Length: " + std::to_string(4 * 1024 * 1024 + 1) + "\r\n", ""), 413);
    // None of the refused requests ran. The last one is the same call with the right length, which
    // shows that the framing alone made the difference.
    EXPECT_EQ(fixture.app->GetRules().size(), 0u);
    EXPECT_EQ(raw("Content-Length: " + std::to_string(kCreateRule.size()) + "\r\n", kCreateRule),
              200);
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
}

TEST_F(BrowserServerTest, ANestedIdIsAnsweredWithAnError) {
    // As deep as a message may nest and still be read.
    constexpr std::size_t kDepth = kMaxJsonNesting - 1;
    // The brackets nest kMaxJsonNesting - 1 deep and the message's own object adds one level,
    // which brings the whole exactly to the limit.
    const std::string id = std::string(kDepth, '[') + std::string(kDepth, ']');
    // The message can be read, so the error is about the type of the id. The reply carries null
    // and does not repeat the nested value.
    EXPECT_EQ(call(R"({"op":"GetRules","args":[],"id":)" + id + "}"),
              nlohmann::json::parse(
                  R"({"id":null,"error":"the message's id must be null, a number or a string"})"));
    EXPECT_EQ(call(R"({"id":"s","op":"IsRunning","args":[]})")["result"], true);
}

TEST_F(BrowserServerTest, KeptAliveConnectionsServeOneRequestAfterAnother) {
    call(R"({"id":1,"op":"IsRunning","args":[]})");
    const int socket_fd = probe::connect_to("127.0.0.1", port);
    ASSERT_GE(socket_fd, 0);
    std::string requests;
    // The requests are joined into one text, so the server has to use each Content-Length to find
    // where the next request starts.
    for (int i = 0; i < 3; ++i) {
        const std::string body =
            R"({"id":)" + std::to_string(i) + R"(,"op":"GetAppVersion","args":[]})";
        requests += "POST /.morvenhalt/call HTTP/1.1\r\n";
        for (const auto& header : ours()) {
            requests += header + "\r\n";
        }
        requests += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Only the last request asks for the connection to be closed. An earlier one would cut off
        // those behind it, and with none receive_all would read on until the timeout.
        requests += i == 2 ? "Connection: close\r\n\r\n" : "\r\n";
        requests += body;
    }
    // All three at once, as a client that pipelines sends them: answered in order.
    probe::send_all(socket_fd, requests);
    const std::string replies = probe::receive_all(socket_fd);
    close(socket_fd);
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string expected =
            R"({"id":)" + std::to_string(i) + R"(,"result":")" MORVENHALT_VERSION R"("})";
        const auto found = replies.find(expected, at);
        ASSERT_NE(found, std::string::npos) << i << " in " << replies;
        // The next search starts behind the reply just found, so reply 1 is looked for only after
        // reply 0. That checks the order as well as the content.
        at = found + expected.size();
    }
}

} // namespace
} // namespace morvenhalt
