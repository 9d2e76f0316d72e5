#pragma once

// Browser mode's HTTP/1.1 server. One thread serves every connection on both loopback addresses
// with sockets that never block it, so no number of slow, idle or streaming clients holds up the
// rest: a request's head must arrive whole and within its bounds before a deadline, its body only
// after the handler let its head pass, and answers that take time (a page call) are given from
// another thread whenever they are ready. Beyond the bound on connections a new one pushes out
// the oldest that has not finished its head, and otherwise waits in the system's queue: a client
// is answered late, never not at all. Portable over loopback_socket.h.

#include "http_message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvenhalt {

// What a streaming answer sends after its head, until it ends.
struct StreamFeed {
    enum class Pull { Data, Nothing, Ended };
    // On the server's thread: appends what is ready to `out`; Nothing when nothing is.
    std::function<Pull(std::string& out)> pull;
    // On the server's thread, once, when the connection ends for whatever reason.
    std::function<void()> ended;
    // Sent when the stream has been quiet this long, which also finds a client that went away.
    std::string idle_text;
    std::chrono::milliseconds idle_every{15000};
};

class ServerCore;

// One request's connection, answered from any thread, at once or later. Answering a connection
// that has gone away, or a second time, does nothing.
class HttpExchange {
  public:
    void answer(HttpResponse response) const;
    // Sends the head (no length: the body runs until the connection ends) and then the feed's
    // text; the connection serves no other request.
    void stream(HttpResponse head, StreamFeed feed) const;

  private:
    friend class ServerLoop;
    HttpExchange(std::shared_ptr<ServerCore> core, std::uint64_t connection)
        : m_core(std::move(core)), m_connection(connection) {}
    std::shared_ptr<ServerCore> m_core;
    std::uint64_t m_connection = 0;
};

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    // On the server's thread, once the head is read and before any of the body: an answer
    // refuses the request as it stands, nullopt lets it go on.
    virtual std::optional<HttpResponse> screen(const HttpRequest& head) = 0;
    // On the server's thread, with the body read. Must not wait: anything slow is handed on and
    // answered through the exchange later.
    virtual void handle(HttpRequest request, HttpExchange exchange) = 0;
};

struct ServerLimits {
    HeadLimits head;
    std::size_t most_body_bytes = std::size_t{4} * 1024 * 1024;
    // From the connection's start, or the end of its last answer, to the end of the next head.
    std::chrono::milliseconds head_deadline{10000};
    std::chrono::milliseconds body_deadline{30000};
    // The longest a client may leave an answer unread before the connection is dropped.
    std::chrono::milliseconds write_deadline{30000};
    std::size_t most_connections = 128;
    // Beyond it the oldest stream is ended; its page opens another when it needs one.
    std::size_t most_streams = 32;
};

class ServerLoop;

class LoopbackServer {
  public:
    explicit LoopbackServer(HttpHandler& handler, ServerLimits limits = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1 and, where the machine has it, ::1, at one port: `port`, or for 0 a
    // port free on both. Both or neither: a browser may take "localhost" to either address, and
    // whoever held the other one would get the page's calls. An error text when it cannot.
    std::optional<std::string> listen(int port);
    int port() const { return m_port; }
    // Serves on a thread of its own until stop().
    void start();
    // Reads no more requests; once it returns the handler is never called again, while answers
    // given through exchanges still go out.
    void stop_taking_requests();
    // Sends the answers given so far (for a short while at most), then ends every connection
    // (streams' ended() included) and the thread. Exchanges still held answer nothing.
    void stop();
    // Any thread: makes the server look at its streams' feeds now.
    void wake();

  private:
    std::shared_ptr<ServerCore> m_core;
    std::unique_ptr<ServerLoop> m_loop;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace morvenhalt
