#include "loopback_server_loop.h"

#include <charconv>
#include <thread>

namespace morvenhalt {

using std::chrono::milliseconds;

namespace {

// Enough for a page call's answer or a file in one read; a head is refused soon after it passes
// its bound, so a connection never holds much more than that.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
// A stream is fed again once what it was given has gone out below this.
constexpr std::size_t kStreamBuffer = std::size_t{64} * 1024;
// After the last answer on a connection, what the client still sends is read and dropped for a
// while before the socket closes: closing with unread bytes resets the connection, and a reset
// can destroy the answer before the client has read it.
constexpr milliseconds kLinger{2000};
constexpr std::size_t kMostLingerBytes = std::size_t{4} * 1024 * 1024;
// On the way out, answers already given still go out for this long.
constexpr milliseconds kStopGrace{2000};

HttpResponse plain(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(text);
    response.close = true;
    return response;
}

} // namespace

void ServerLoop::run() {
    std::vector<net::Watch> watches;
    std::vector<std::uint64_t> watched_ids;
    bool acknowledged = false;
    std::optional<LoopClock::time_point> stop_by;
    while (true) {
        const auto now = LoopClock::now();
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
        const auto woke = LoopClock::now();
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

ServerLoop::Connection* ServerLoop::oldest_unserved(LoopClock::time_point now) {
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

void ServerLoop::accept_waiting(LoopClock::time_point now) {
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

void ServerLoop::apply_posted(LoopClock::time_point now) {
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
        connection.out = response_text(start.head, true, true);
        connection.sent = 0;
        connection.phase = Phase::Streaming;
        connection.feed = std::move(start.feed);
        connection.since = now;
        connection.quiet_since = now;
        connection.last_progress = now;
        feed_stream(connection, now);
    }
}

void ServerLoop::on_readable(std::uint64_t id, Connection& connection, LoopClock::time_point now) {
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

void ServerLoop::process_input(std::uint64_t id, Connection& connection,
                               LoopClock::time_point now) {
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
                         LoopClock::time_point now) {
    // An answer before the request was read whole (a refusal, a deadline) leaves the rest of it
    // unread: the connection cannot serve another request.
    connection.close_after =
        response.close || connection.phase != Phase::Handling || !connection.keeps_alive;
    connection.out = response_text(response, connection.close_after, false);
    connection.sent = 0;
    connection.phase = Phase::Answering;
    connection.last_progress = now;
}

void ServerLoop::write_out(Connection& connection, LoopClock::time_point now) {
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

void ServerLoop::finish_answer(std::uint64_t id, Connection& connection,
                               LoopClock::time_point now) {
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

void ServerLoop::feed_stream(Connection& connection, LoopClock::time_point now) {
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

void ServerLoop::check_deadlines(Connection& connection, LoopClock::time_point now) {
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

milliseconds ServerLoop::next_wait(LoopClock::time_point now) const {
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

} // namespace morvenhalt
