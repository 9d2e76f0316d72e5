/*
 * Decides from a request's headers and address alone whether it may pass. The checks run in a
 * fixed order, host, origin, key in the address, key header, and the first that fails gives the
 * reason. The origin check builds its expected text from the Host header, so it must come after
 * the check that accepts that header.
 */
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

} // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // XOR leaves a bit set where two bytes differ and OR keeps it, so the loop runs to the end
        // wherever the difference lies.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

Access::Access(int port, std::string key) : m_port(port), m_key(std::move(key)) {}

bool Access::is_our_host(std::string_view host) const {
    const std::string port = ":" + std::to_string(m_port);
    // With port 8080 the host must end in ":8080": "localhost:8080" leaves "localhost", while a
    // bare ":8080" or a host without a port fails.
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

std::optional<std::string> Access::refusal(const RequestFacts& request) const {
    if (!request.host || !is_our_host(*request.host)) {
        return std::string("the Host header does not name this program's loopback address");
    }
    // Browsers send Origin with every POST and with cross-origin reads; when present it must be
    // the very address the Host header names.
    if (request.origin && *request.origin != "http://" + std::string(*request.host)) {
        return std::string("the request comes from another origin");
    }
    if (request.address_key && !is_our_key(*request.address_key)) {
        return std::string("the address carries a key that is not this run's");
    }
    // Unlike a key in the address, a key header that is absent refuses the request.
    if (request.to_program && !(request.key_header && is_our_key(*request.key_header))) {
        return std::string("the request does not carry this run's key");
    }
    return std::nullopt;
}

} // namespace morvenhalt
