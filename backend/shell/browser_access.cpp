#include "browser_access.h"

#include <utility>

namespace morvenhalt {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

Access::Access(int port, std::string key)
    : m_port(port), m_key(std::move(key)), m_cookie_name("morvenhalt_" + std::to_string(port)) {}

std::string Access::set_cookie_header() const {
    return m_cookie_name + "=" + m_key + "; HttpOnly; SameSite=Strict; Path=/";
}

bool Access::is_our_host(std::string_view host) const {
    const std::string port = ":" + std::to_string(m_port);
    if (host.size() <= port.size() || host.substr(host.size() - port.size()) != port) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - port.size());
    // localhost never reaches DNS in a browser, so it cannot be rebound to an attacker's site.
    return name == "127.0.0.1" || name == "[::1]" || equal_ignoring_case(name, "localhost");
}

bool Access::is_our_key(std::string_view candidate) const {
    return equal_in_constant_time(candidate, m_key);
}

bool Access::cookie_has_our_key(std::string_view cookie_header) const {
    // A cookie of our name set by another program on this host must not hide ours: any pair of
    // our name with our key will do.
    bool found = false;
    while (!cookie_header.empty()) {
        const auto end = cookie_header.find(';');
        const std::string_view pair = trimmed(cookie_header.substr(0, end));
        cookie_header =
            end == std::string_view::npos ? std::string_view{} : cookie_header.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || trimmed(pair.substr(0, equals)) != m_cookie_name) {
            continue;
        }
        found = is_our_key(trimmed(pair.substr(equals + 1))) || found;
    }
    return found;
}

std::optional<std::string> Access::refusal(const RequestFacts& request) const {
    if (!request.host || !is_our_host(*request.host)) {
        return std::string("the Host header does not name this program's loopback address");
    }
    // Browsers send Origin with every POST and with cross-origin reads; when present it must be
    // the very address the Host header names.
    if (request.origin && *request.origin != "http://" + std::string(*request.host)) {
        return std::string("the request comes from another origin");
    }
    const bool key_given = request.key && is_our_key(*request.key);
    const bool cookie_given = request.cookie && cookie_has_our_key(*request.cookie);
    if (!key_given && !cookie_given) {
        return std::string("the request does not carry this run's key");
    }
    return std::nullopt;
}

} // namespace morvenhalt
