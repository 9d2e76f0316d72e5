#pragma once

// Who may talk to the browser-mode server. Every request must name our loopback address and port
// in its Host header (a DNS name that an attacker points at 127.0.0.1 does not) and carry no
// Origin but our own (a page the user happens to visit cannot call us). The program's own
// addresses (calls, events, answers) also need this run's key in the X-Morvenhalt-Key header,
// which only our page can send: it keeps the key in storage of its own origin, and a page of any
// other origin that tried to send the header would first have to pass a CORS check that we never
// pass. No cookie is a credential: a browser sends the cookies of 127.0.0.1 to every port of it,
// so any local server could collect them.
//
// The page's own files (index.html, the scripts, the styles, the bridge script) need no key: they
// are the same for everyone, compiled into the program file that any account can read, and a
// reload of the page in its tab, which cannot add a header, must still find them. An address
// that carries a key must carry the right one, so a stale address is refused rather than served
// a page that cannot call.
// Pure: the server hands the headers over and refuses what this refuses.

#include <optional>
#include <string>
#include <string_view>

namespace morvenhalt {

// The query parameter of the printed address that carries the key.
inline constexpr std::string_view kKeyParameter = "key";
// The header that carries the key on the program's own requests, in lower case as the server
// keeps header names.
inline constexpr std::string_view kKeyHeader = "x-morvenhalt-key";

// What a request shows of itself; nullopt for a header or parameter it does not have.
struct RequestFacts {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    // The key header, when there is exactly one.
    std::optional<std::string_view> key_header;
    // The key in the address.
    std::optional<std::string_view> address_key;
    // Whether it asks for one of the program's own addresses rather than a page file.
    bool to_program = false;
};

class Access {
  public:
    // key: the secret of this run, as the text it is printed as.
    Access(int port, std::string key);

    // nullopt when the request may pass, else why it is refused. The reason never holds the key.
    std::optional<std::string> refusal(const RequestFacts& request) const;

  private:
    bool is_our_host(std::string_view host) const;
    bool is_our_key(std::string_view candidate) const;

    int m_port;
    std::string m_key;
};

// Compares in time that depends only on the lengths, so the time a refusal takes tells nothing
// about how much of a guessed key was right.
bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace morvenhalt
