#pragma once

// Who may talk to the browser-mode server. Every request must name our loopback address and port
// in its Host header (a DNS name that an attacker points at 127.0.0.1 does not), carry no Origin
// but our own (a page the user happens to visit cannot call us), and present the key of this run,
// either as the "key" query parameter of the printed address or as the cookie that trades it.
// Pure: the server hands the headers over and refuses what this refuses.

#include <optional>
#include <string>
#include <string_view>

namespace morvenhalt {

// The query parameter of the printed address that carries the key.
inline constexpr std::string_view kKeyParameter = "key";

// What a request shows of itself; nullopt for a header or parameter it does not have.
struct RequestFacts {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> cookie;
    std::optional<std::string_view> key;
};

class Access {
  public:
    // key: the secret of this run, as the text it is printed as.
    Access(int port, std::string key);

    // nullopt when the request may pass, else why it is refused. The reason never holds the key.
    std::optional<std::string> refusal(const RequestFacts& request) const;

    // The cookie's name, with the port in it: browsers share cookies across the ports of one
    // host, and a second instance must not overwrite the first one's cookie.
    const std::string& cookie_name() const { return m_cookie_name; }
    // The Set-Cookie value that trades the printed key for the cookie.
    std::string set_cookie_header() const;

  private:
    bool is_our_host(std::string_view host) const;
    bool is_our_key(std::string_view candidate) const;
    bool cookie_has_our_key(std::string_view cookie_header) const;

    int m_port;
    std::string m_key;
    std::string m_cookie_name;
};

// Compares in time that depends only on the lengths, so the time a refusal takes tells nothing
// about how much of a guessed key was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace morvenhalt
