#pragma once

// The inside of browser mode's server: the one loop that serves every connection, and what it
// shares with the exchanges that answer from other threads. Only the server's own files use it.

#include "loopback_server.h"
#include "loopback_socket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace morvenhalt {

using LoopClock = std::chrono::steady_clock;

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
        LoopClock::time_point since;
        LoopClock::time_point last_progress;
        std::optional<StreamFeed> feed;
        bool feed_ended = false;
        LoopClock::time_point quiet_since;
    };

    void accept_waiting(LoopClock::time_point now);
    Connection* oldest(Phase phase);
    // The connection to push out for a new one: the oldest that is not being served and was
    // accepted before `now`, so that a flood of new connections cannot push out one another
    // before their heads are read.
    Connection* oldest_unserved(LoopClock::time_point now);
    void apply_posted(LoopClock::time_point now);
    void on_readable(std::uint64_t id, Connection& connection, LoopClock::time_point now);
    void process_input(std::uint64_t id, Connection& connection, LoopClock::time_point now);
    void dispatch(std::uint64_t id, Connection& connection);
    void respond(Connection& connection, const HttpResponse& response, LoopClock::time_point now);
    void write_out(Connection& connection, LoopClock::time_point now);
    void finish_answer(std::uint64_t id, Connection& connection, LoopClock::time_point now);
    void feed_stream(Connection& connection, LoopClock::time_point now);
    void check_deadlines(Connection& connection, LoopClock::time_point now);
    std::chrono::milliseconds next_wait(LoopClock::time_point now) const;
    void end(Connection& connection);

    std::shared_ptr<ServerCore> m_core;
    HttpHandler& m_handler;
    const ServerLimits m_limits;
    std::vector<net::Socket> m_listeners;
    std::map<std::uint64_t, Connection> m_connections;
    std::uint64_t m_next_id = 1;
};

} // namespace morvenhalt
