/*
 * Carries answers from whatever thread gives them to the one thread that owns the sockets. An
 * exchange keeps only a connection's id and a share of the core; what it posts there waits until
 * the loop's next pass takes it out. The core is shared so that an exchange outliving the server
 * still has somewhere to post. Call listen() before start(), as the running loop walks its
 * listeners without a lock, and neither after stop(), which destroys the loop.
 */
#include "loopback_server.h"

#include "loopback_server_loop.h"

namespace morvenhalt {

void HttpExchange::answer(HttpResponse response) const {
    m_core->post(m_connection, std::move(response));
}

void HttpExchange::stream(HttpResponse head, StreamFeed feed) const {
    m_core->post(m_connection, StreamStart{std::move(head), std::move(feed)});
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
        // Asks for the port IPv4 really got, not the one requested: for port 0, if IPv4 is given
        // 50123, ::1 must take 50123 too.
        const auto v6 = net::listen_on_loopback(net::Loopback::V6, v4.port);
        if (v6.outcome == Outcome::Listening || v6.outcome == Outcome::NoSuchAddress) {
            m_loop->add_listener(v4.socket);
            if (v6.outcome == Outcome::Listening) {
                m_loop->add_listener(v6.socket);
            }
            m_port = v4.port;
            return std::nullopt;
        }
        // Frees the IPv4 half before another try or an error return, so a failed attempt leaves no
        // listener behind.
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
    // Without a running thread nobody would acknowledge, and the wait would not end.
    if (m_thread.joinable()) {
        m_core->wait_for_acknowledgement();
    }
}

void LoopbackServer::stop() {
    m_core->set_mode(ServerCore::Mode::Stopping);
    // False on a second call, so the destructor may follow an explicit stop(). The join must
    // precede the reset, because the thread runs on a bare pointer to the loop.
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
