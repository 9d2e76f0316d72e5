#include "loopback_server.h"

#include "loopback_socket.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace morvenhalt {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct StreamStart {
    HttpResponse head;
    StreamFeed feed;
};

// What the loop shares with exchanges on other threads: answers posted for it, and the waker that
// tells it so. Outlives the loop while an exchange holds it.
class ServerCore {
  public:
    void post(std::uint64_t connection, std::variant<HttpResponse, StreamStart> item) {
        {
            std::lock_guard guard(m_mutex);
            m_posted.emplace_back(connection, std::move(item));
        }
        m_waker.wake();
    }
    std::vector<std::pair<std::uint64_t, std::variant<HttpResponse, StreamStart>>> take() {
        std::lock_guard guard(m_mutex);
        return std::exchange(m_posted, {});
    }
    net::Waker& waker() { return m_waker; }

    // How far the server is on its way out; only ever moves forward.
    enum class Mode { Serving, NoNewRequests, Stopping };
    void set_mode(Mode mode) {
        {
            std::lock_guard guard(m_mutex);
            m_mode = std::max(m_mode, mode);
        }
        m_waker.wake();
    }
    Mode mode() {
        std::lock_guard guard(m_mutex);
        return m_mode;
    }
    // The loop says it has seen NoNewRequests and will not call the handler again.
    void acknowledge() {
        std::lock_guard guard(m_mutex);
        m_acknowledged = true;
        m_changed.notify_all();
    }
    void wait_for_acknowledgement() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_acknowledged; });
    }

  private:
    net::Waker m_waker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::uint64_t, std::variant<HttpResponse, StreamStart>>> m_posted;
    Mode m_mode = Mode::Serving;
    bool m_acknowledged = false;
};

void HttpExchange::answer(HttpResponse response) const {
    m_core->post(m_connection, std::move(response));
}

void HttpExchange::stream(HttpResponse head, StreamFeed feed) const {
    m_core->post(m_connection, StreamStart{std::move(head), std::move(feed)});
}

namespace {

// Enough for a page call's answer or a file in one read; a head is refused soon after it passes
// its bound, so a connection never holds much more than that.
constexpr std::size_t kReadChunk = 16 * 1024;
// A stream is fed again once what it was given has gone out below this.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// After the last answer on a connection, what the client still sends is read and dropped for a
// while before the socket closes: closing with unread bytes resets the connection, and a reset
// can destroy the answer before the client has read it.
constexpr milliseconds kLinger{2000};
constexpr std::size_t kMostLingerBytes = 4 * 1024 * 1024;
// On the way out, answers already given still go out for this long.
constexpr milliseconds kStopGrace{2000};

const char* reason_of(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

std::string serialized(const HttpResponse& response, bool closing, bool streaming) {
    std::string text =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        text += name + ": " + value + "\r\n";
    }
    if (!streaming && response.status != 204) {
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (closing) {
        text += "Connection: close\r\n";
    }
    text += "\r\n";
    if (response.status != 204) {
        text += response.body;
    }
    return text;
}

HttpResponse plain(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(text);
    response.close = true;
    return response;
}

} // namespace

class ServerLoop {
  public:
    ServerLoop(std::shared_ptr<ServerCore> core, HttpHandler& handler, ServerLimits limits)
        : m_core(std::move(core)), m_handler(handler), m_limits(limits) {}
    ~ServerLoop() {
        for (auto& [id, connection] : m_connections) {
            end(connection);
        }
        for (const auto listener : m_listeners) {
            net::close_socket(listener);
        }
    }

    void add_listener(net::Socket socket) { m_listeners.push_back(socket); }
    void run();

  private:
    enum class Phase { Head, Body, Handling, Answering, Streaming, Lingering, Ended };

    struct Connection {
        explicit Connection(HeadLimits limits) : reader(limits) {}
        net::Socket socket = net::kNoSocket;
        Phase phase = Phase::Head;
        std::string in;
        HeadReader reader;
        HttpRequest request;
        std::size_t body_length = 0;
        std::string out;
        std::size_t sent = 0;
        bool close_after = false;
        bool keeps_alive = true;
        std::size_t dropped = 0;
        // When the phase began: for Head, when the connection became free for a request.
        Clock::time_point since;
        Clock::time_point last_progress;
        std::optional<StreamFeed> feed;
        bool feed_ended = false;
        Clock::time_point quiet_since;
    };

    void accept_waiting(Clock::time_point now);
    Connection* oldest(Phase phase);
    // The connection to push out for a new one: the oldest that is not being served and was
    // accepted before `now`, so that a flood of new connections cannot push out one another
    // before their heads are read.
    Connection* oldest_unserved(Clock::time_point now);
    void apply_posted(Clock::time_point now);
    void on_readable(std::uint64_t id, Connection& connection, Clock::time_point now);
    void process_input(std::uint64_t id, Connection& connection, Clock::time_point now);
    void dispatch(std::uint64_t id, Connection& connection);
    void respond(Connection& connection, const HttpResponse& response, Clock::time_point now);
    void write_out(Connection& connection, Clock::time_point now);
    void finish_answer(std::uint64_t id, Connection& connection, Clock::time_point now);
    void feed_stream(Connection& connection, Clock::time_point now);
    void check_deadlines(Connection& connection, Clock::time_point now);
    milliseconds next_wait(Clock::time_point now) const;
    void end(Connection& connection);

    std::shared_ptr<ServerCore> m_core;
    HttpHandler& m_handler;
    const ServerLimits m_limits;
    std::vector<net::Socket> m_listeners;
    std::map<std::uint64_t, Connection> m_connections;
    std::uint64_t m_next_id = 1;
};

void ServerLoop::run() {
    std::vector<net::Watch> watches;
    std::vector<std::uint64_t> watched_ids;
    bool acknowledged = false;
    std::optional<Clock::time_point> stop_by;
    while (true) {
        const auto now = Clock::now();
        const auto mode = m_core->mode();
        if (mode != ServerCore::Mode::Serving && !acknowledged) {
            // No request is read from here on, so the handler is never called again.
            for (auto& [id, connection] : m_connections) {
                if (connection.phase == Phase::Head || connection.phase == Phase::Body) {
                    end(connection);
                }
            }
            acknowledged = true;
            m_core->acknowledge();
        }
        if (mode == ServerCore::Mode::Stopping) {
            if (!stop_by) {
                stop_by = now + kStopGrace;
                apply_posted(now);
            }
            // Whatever waits for an answer now waits in vain; what is being sent may finish.
            bool sending = false;
            for (auto& [id, connection] : m_connections) {
                if (connection.phase != Phase::Answering) {
                    end(connection);
                }
                sending = sending || connection.phase == Phase::Answering;
            }
            if (!sending || now >= *stop_by) {
                return;
            }
        }
        std::erase_if(m_connections,
                      [](const auto& entry) { return entry.second.phase == Phase::Ended; });
        watches.clear();
        watched_ids.clear();
        watches.push_back({m_core->waker().socket(), true, false});
        const bool room =
            mode == ServerCore::Mode::Serving &&
            (m_connections.size() < m_limits.most_connections || oldest_unserved(now) != nullptr);
        for (const auto listener : m_listeners) {
            watches.push_back({listener, room, false});
        }
        for (const auto& [id, connection] : m_connections) {
            const bool reading =
                connection.phase == Phase::Head || connection.phase == Phase::Body ||
                connection.phase == Phase::Streaming || connection.phase == Phase::Lingering;
            watches.push_back(
                {connection.socket, reading, connection.sent < connection.out.size()});
            watched_ids.push_back(id);
        }
        if (!net::wait_for_sockets(watches, next_wait(now))) {
            // Nothing in the set can fail the wait but a closed socket, and every closed one has
            // left it; should the system fail it anyway, the loop must not spin a core.
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        const auto woke = Clock::now();
        if (watches[0].readable) {
            m_core->waker().drain();
        }
        apply_posted(woke);
        bool acceptable = false;
        for (std::size_t i = 1; i <= m_listeners.size(); ++i) {
            acceptable = acceptable || watches[i].readable;
        }
        const std::size_t first = 1 + m_listeners.size();
        for (std::size_t i = 0; i < watched_ids.size(); ++i) {
            const auto found = m_connections.find(watched_ids[i]);
            if (found == m_connections.end()) {
                continue;
            }
            Connection& connection = found->second;
            const auto& watch = watches[first + i];
            // Readable while not read from: the peer hung up on a call still being answered.
            if (watch.failed || (watch.readable && !watch.want_read)) {
                end(connection);
                continue;
            }
            if (watch.readable) {
                on_readable(found->first, connection, woke);
            }
            if (watch.writable && connection.phase != Phase::Ended) {
                write_out(connection, woke);
                if (connection.phase == Phase::Answering && connection.out.empty()) {
                    finish_answer(found->first, connection, woke);
                }
            }
        }
        if (acceptable) {
            accept_waiting(woke);
        }
        for (auto& [id, connection] : m_connections) {
            if (connection.phase == Phase::Streaming) {
                feed_stream(connection, woke);
            }
            check_deadlines(connection, woke);
        }
        std::erase_if(m_connections,
                      [](const auto& entry) { return entry.second.phase == Phase::Ended; });
    }
}

ServerLoop::Connection* ServerLoop::oldest(Phase phase) {
    Connection* found = nullptr;
    for (auto& [id, connection] : m_connections) {
        if (connection.phase == phase && (found == nullptr || connection.since < found->since)) {
            found = &connection;
        }
    }
    return found;
}

ServerLoop::Connection* ServerLoop::oldest_unserved(Clock::time_point now) {
    Connection* found = nullptr;
    for (auto& [id, connection] : m_connections) {
        const bool unserved =
            (connection.phase == Phase::Head || connection.phase == Phase::Lingering) &&
            connection.since < now;
        if (unserved && (found == nullptr || connection.since < found->since)) {
            found = &connection;
        }
    }
    return found;
}

void ServerLoop::accept_waiting(Clock::time_point now) {
    for (const auto listener : m_listeners) {
        while (true) {
            const bool full = m_connections.size() >= m_limits.most_connections;
            Connection* pushed_out = full ? oldest_unserved(now) : nullptr;
            if (full && pushed_out == nullptr) {
                return;
            }
            const net::Socket socket = net::accept_connection(listener);
            if (socket == net::kNoSocket) {
                break;
            }
            if (pushed_out != nullptr) {
                // A connection that has not finished its head in all this time is the one to
                // go: it is idle, slow or an attack, and a browser opens another if it needs one.
                end(*pushed_out);
                std::erase_if(m_connections,
                              [](const auto& entry) { return entry.second.phase == Phase::Ended; });
            }
            Connection connection(m_limits.head);
            connection.socket = socket;
            connection.since = now;
            connection.last_progress = now;
            m_connections.emplace(m_next_id++, std::move(connection));
        }
    }
}

void ServerLoop::apply_posted(Clock::time_point now) {
    for (auto& [id, item] : m_core->take()) {
        const auto found = m_connections.find(id);
        if (found == m_connections.end() || found->second.phase != Phase::Handling) {
            continue;
        }
        Connection& connection = found->second;
        if (auto* response = std::get_if<HttpResponse>(&item)) {
            respond(connection, *response, now);
            write_out(connection, now);
            if (connection.phase == Phase::Answering && connection.out.empty()) {
                finish_answer(id, connection, now);
            }
            continue;
        }
        auto& start = std::get<StreamStart>(item);
        std::size_t streams = 0;
        for (const auto& [other_id, other] : m_connections) {
            streams += other.phase == Phase::Streaming ? 1 : 0;
        }
        if (streams >= m_limits.most_streams) {
            end(*oldest(Phase::Streaming));
        }
        connection.out = serialized(start.head, true, true);
        connection.sent = 0;
        connection.phase = Phase::Streaming;
        connection.feed = std::move(start.feed);
        connection.since = now;
        connection.quiet_since = now;
        connection.last_progress = now;
        feed_stream(connection, now);
    }
}

void ServerLoop::on_readable(std::uint64_t id, Connection& connection, Clock::time_point now) {
    char buffer[kReadChunk];
    if (connection.phase == Phase::Streaming || connection.phase == Phase::Lingering) {
        // Nothing more is asked on a stream or after the last answer; what comes is dropped.
        while (true) {
            const auto got = net::receive_some(connection.socket, buffer, sizeof(buffer));
            if (got == 0 || got == net::kBroken) {
                end(connection);
                return;
            }
            if (got == net::kWouldBlock) {
                return;
            }
            connection.dropped += static_cast<std::size_t>(got);
            if (connection.phase == Phase::Lingering && connection.dropped > kMostLingerBytes) {
                end(connection);
                return;
            }
        }
    }
    while (connection.phase == Phase::Head || connection.phase == Phase::Body) {
        std::size_t wanted = sizeof(buffer);
        if (connection.phase == Phase::Head && connection.in.size() > m_limits.head.most_bytes) {
            break;
        }
        if (connection.phase == Phase::Body) {
            if (connection.in.size() >= connection.body_length) {
                break;
            }
            wanted = std::min(wanted, connection.body_length - connection.in.size());
        }
        const auto got = net::receive_some(connection.socket, buffer, wanted);
        if (got == 0 || got == net::kBroken) {
            end(connection);
            return;
        }
        if (got == net::kWouldBlock) {
            break;
        }
        connection.in.append(buffer, static_cast<std::size_t>(got));
        process_input(id, connection, now);
    }
}

void ServerLoop::process_input(std::uint64_t id, Connection& connection, Clock::time_point now) {
    if (connection.phase == Phase::Head) {
        switch (connection.reader.look(connection.in)) {
        case HeadReader::State::NeedMore:
            return;
        case HeadReader::State::Refused:
            respond(connection, plain(connection.reader.refusal_status(), "Bad request\n"), now);
            return;
        case HeadReader::State::Complete:
            break;
        }
        connection.request = connection.reader.take_request();
        connection.in.erase(0, connection.reader.head_length());
        const HttpRequest& head = connection.request;
        // The body is framed by its length alone. Chunked bodies are not taken: nothing of ours
        // sends one, and a length known up front is what lets the bound hold before reading.
        if (head.header_count("transfer-encoding") > 0) {
            respond(connection, plain(501, "Transfer-Encoding is not accepted\n"), now);
            return;
        }
        std::size_t length = 0;
        if (const auto count = head.header_count("content-length"); count > 1) {
            respond(connection, plain(400, "Bad request\n"), now);
            return;
        } else if (count == 1) {
            const std::string_view text = *head.header("content-length");
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), length);
            if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
                respond(connection,
                        plain(error == std::errc::result_out_of_range ? 413 : 400, "Bad request\n"),
                        now);
                return;
            }
        }
        if (length > m_limits.most_body_bytes) {
            respond(connection, plain(413, "The body is too large\n"), now);
            return;
        }
        if (auto refusal = m_handler.screen(head)) {
            respond(connection, *refusal, now);
            return;
        }
        connection.body_length = length;
        connection.phase = Phase::Body;
        connection.since = now;
    }
    if (connection.phase == Phase::Body && connection.in.size() >= connection.body_length) {
        connection.request.body = connection.in.substr(0, connection.body_length);
        connection.in.erase(0, connection.body_length);
        dispatch(id, connection);
    }
}

void ServerLoop::dispatch(std::uint64_t id, Connection& connection) {
    connection.phase = Phase::Handling;
    connection.keeps_alive = connection.request.keeps_alive();
    m_handler.handle(std::move(connection.request), HttpExchange(m_core, id));
    connection.request = HttpRequest{};
}

void ServerLoop::respond(Connection& connection, const HttpResponse& response,
                         Clock::time_point now) {
    // An answer before the request was read whole (a refusal, a deadline) leaves the rest of it
    // unread: the connection cannot serve another request.
    connection.close_after =
        response.close || connection.phase != Phase::Handling || !connection.keeps_alive;
    connection.out = serialized(response, connection.close_after, false);
    connection.sent = 0;
    connection.phase = Phase::Answering;
    connection.last_progress = now;
}

void ServerLoop::write_out(Connection& connection, Clock::time_point now) {
    while (connection.sent < connection.out.size()) {
        const auto sent = net::send_some(connection.socket, connection.out.data() + connection.sent,
                                         connection.out.size() - connection.sent);
        if (sent == net::kBroken) {
            end(connection);
            return;
        }
        if (sent == net::kWouldBlock || sent == 0) {
            return;
        }
        connection.sent += static_cast<std::size_t>(sent);
        connection.last_progress = now;
    }
    connection.out.clear();
    connection.sent = 0;
}

void ServerLoop::finish_answer(std::uint64_t id, Connection& connection, Clock::time_point now) {
    if (connection.close_after || m_core->mode() != ServerCore::Mode::Serving) {
        net::shutdown_sending(connection.socket);
        connection.phase = Phase::Lingering;
        connection.since = now;
        return;
    }
    connection.phase = Phase::Head;
    connection.since = now;
    connection.reader.reset();
    // A request that came right behind the last one is already here.
    if (!connection.in.empty()) {
        process_input(id, connection, now);
    }
}

void ServerLoop::feed_stream(Connection& connection, Clock::time_point now) {
    while (!connection.feed_ended && connection.out.size() - connection.sent < kStreamBuffer) {
        const auto pulled = connection.feed->pull(connection.out);
        if (pulled == StreamFeed::Pull::Nothing) {
            break;
        }
        if (pulled == StreamFeed::Pull::Ended) {
            connection.feed_ended = true;
        } else {
            connection.quiet_since = now;
        }
    }
    if (!connection.feed_ended && connection.out.empty() &&
        now - connection.quiet_since >= connection.feed->idle_every) {
        connection.out = connection.feed->idle_text;
        connection.quiet_since = now;
    }
    write_out(connection, now);
    if (connection.phase == Phase::Streaming && connection.feed_ended && connection.out.empty()) {
        end(connection);
    }
}

void ServerLoop::check_deadlines(Connection& connection, Clock::time_point now) {
    switch (connection.phase) {
    case Phase::Head:
        if (now - connection.since >= m_limits.head_deadline) {
            // A kept-alive connection that was only idle goes quietly.
            if (connection.in.empty()) {
                end(connection);
            } else {
                respond(connection, plain(408, "The request took too long\n"), now);
            }
        }
        return;
    case Phase::Body:
        if (now - connection.since >= m_limits.body_deadline) {
            respond(connection, plain(408, "The request took too long\n"), now);
        }
        return;
    case Phase::Answering:
    case Phase::Streaming:
        if (!connection.out.empty() && now - connection.last_progress >= m_limits.write_deadline) {
            end(connection);
        }
        return;
    case Phase::Lingering:
        if (now - connection.since >= kLinger) {
            end(connection);
        }
        return;
    case Phase::Handling:
    case Phase::Ended:
        return;
    }
}

milliseconds ServerLoop::next_wait(Clock::time_point now) const {
    // Nothing is timed without a connection: the loop sleeps until a client or the waker comes.
    auto soonest = now + milliseconds(60000);
    for (const auto& [id, connection] : m_connections) {
        switch (connection.phase) {
        case Phase::Head:
            soonest = std::min(soonest, connection.since + m_limits.head_deadline);
            break;
        case Phase::Body:
            soonest = std::min(soonest, connection.since + m_limits.body_deadline);
            break;
        case Phase::Streaming:
            soonest = std::min(soonest, connection.quiet_since + connection.feed->idle_every);
            [[fallthrough]];
        case Phase::Answering:
            if (!connection.out.empty()) {
                soonest = std::min(soonest, connection.last_progress + m_limits.write_deadline);
            }
            break;
        case Phase::Lingering:
            soonest = std::min(soonest, connection.since + kLinger);
            break;
        case Phase::Handling:
        case Phase::Ended:
            break;
        }
    }
    if (soonest <= now) {
        return milliseconds(0);
    }
    // Rounded up, so a deadline is not met a millisecond early and waited for again.
    return std::chrono::ceil<milliseconds>(soonest - now);
}

void ServerLoop::end(Connection& connection) {
    if (connection.phase == Phase::Ended) {
        return;
    }
    net::close_socket(connection.socket);
    connection.socket = net::kNoSocket;
    connection.phase = Phase::Ended;
    if (connection.feed && connection.feed->ended) {
        connection.feed->ended();
    }
    connection.feed.reset();
}

LoopbackServer::LoopbackServer(HttpHandler& handler, ServerLimits limits)
    : m_core(std::make_shared<ServerCore>()),
      m_loop(std::make_unique<ServerLoop>(m_core, handler, limits)) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::optional<std::string> LoopbackServer::listen(int port) {
    using Outcome = net::Listening::Outcome;
    if (!m_core->waker().ok()) {
        return std::string("cannot listen: the server cannot make its wake-up channel");
    }
    const std::string asked = port == 0 ? std::string() : " port " + std::to_string(port);
    // With a free port asked for, one that is free on 127.0.0.1 may be held on ::1: try others.
    const int attempts = port == 0 ? 32 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto v4 = net::listen_on_loopback(net::Loopback::V4, port);
        if (v4.outcome != Outcome::Listening) {
            return "cannot listen on 127.0.0.1" + asked + ": the port is taken or not allowed (" +
                   v4.error + ")";
        }
        const auto v6 = net::listen_on_loopback(net::Loopback::V6, v4.port);
        if (v6.outcome == Outcome::Listening || v6.outcome == Outcome::NoSuchAddress) {
            m_loop->add_listener(v4.socket);
            if (v6.outcome == Outcome::Listening) {
                m_loop->add_listener(v6.socket);
            }
            m_port = v4.port;
            return std::nullopt;
        }
        net::close_socket(v4.socket);
        if (port != 0) {
            if (v6.outcome == Outcome::InUse) {
                return "cannot listen on [::1] port " + std::to_string(port) +
                       ": another program holds it there, and a browser may take localhost to "
                       "that program instead of this one; choose another --port";
            }
            return "cannot listen on [::1] port " + std::to_string(port) + ": " + v6.error;
        }
    }
    return std::string("cannot find a port that is free on both 127.0.0.1 and [::1]");
}

void LoopbackServer::start() {
    m_thread = std::thread([loop = m_loop.get()] { loop->run(); });
}

void LoopbackServer::stop_taking_requests() {
    m_core->set_mode(ServerCore::Mode::NoNewRequests);
    if (m_thread.joinable()) {
        m_core->wait_for_acknowledgement();
    }
}

void LoopbackServer::stop() {
    m_core->set_mode(ServerCore::Mode::Stopping);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Closes every connection and listener, calling the streams' ended() on this thread.
    m_loop.reset();
}

void LoopbackServer::wake() {
    m_core->waker().wake();
}

} // namespace morvenhalt
