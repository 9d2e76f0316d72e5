/*
 * Turns the received bytes of an HTTP/1.x request into an HttpRequest, and an HttpResponse into
 * the text to send. HeadReader::look takes everything received so far, finds the blank line that
 * ends the head and passes the head to parse, which fills m_request or refuses with a status code.
 * Bodies are not read here; m_head_length marks where the head stops. One reader serves one head
 * at a time: reset must run before the next, whose bytes must then start at index 0.
 */
#include "http_message.h"

namespace morvenhalt {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The characters of a header name or a method (RFC 9110's tchar).
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The string_view leaves out the literal's closing NUL, which a loop over the bare array would
    // accept as a token character.
    for (const char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
        if (c == allowed) {
            return true;
        }
    }
    return false;
}

// Empty text is no token, so a header line that starts with its colon is refused.
bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

// Visible characters only: no space, no control character, nothing past ASCII.
bool is_visible(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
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

// Gives -1 for anything but a hex digit, which percent_decoded tests for.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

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

} // namespace

// A streaming response gets no Content-Length, as its size is not known yet; whatever body it
// already holds still follows the head. A 204 carries neither length nor body, since a client
// would take such bytes for the start of the next response.
std::string response_text(const HttpResponse& response, bool closing, bool streaming) {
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

// Decodes each escape once and leaves a plus sign as it is. An escape cut short, one with a
// non-hex digit, or %00 fails the whole text, so no decoded string holds an escaped NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3),
        // while "%4" has size 2 and fails.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

// Compares exactly, and parse stores names in lower case, so the name asked for must be lower case
// too. Lets a caller notice a repeated header, of which header() shows just the first.
std::size_t HttpRequest::header_count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& [key, value] : headers) {
        count += key == name ? 1 : 0;
    }
    return count;
}

// The view points into this request's own storage and is good only while the headers stay
// unchanged.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// The first pair with the name wins, and names are compared undecoded. In "a=1&b", b gives an
// empty string; a missing name and a value with a broken escape both give nullopt.
std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::optional<std::string>("")
                                                    : percent_decoded(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

bool HttpRequest::keeps_alive() const {
    // HTTP/1.0 clients are rare here (curl -0, scripts): they get one request a connection.
    if (minor_version == 0) {
        return false;
    }
    for (const auto& [key, value] : headers) {
        if (key != "connection") {
            continue;
        }
        // The value is a comma-separated list in any letter case: "Keep-Alive, Close" yields the
        // token "Close", which folds to "close" and ends the connection.
        std::string_view tokens = value;
        while (!tokens.empty()) {
            const auto comma = tokens.find(',');
            const std::string_view token = trimmed(tokens.substr(0, comma));
            tokens =
                comma == std::string_view::npos ? std::string_view{} : tokens.substr(comma + 1);
            if (token.size() == 5) {
                std::string folded;
                for (const char c : token) {
                    folded.push_back(lower(c));
                }
                if (folded == "close") {
                    return false;
                }
            }
        }
    }
    return true;
}

void HeadReader::reset() {
    m_scanned = 0;
    m_lines = 0;
    m_head_length = 0;
    m_refusal = 0;
    m_request = HttpRequest{};
}

HeadReader::State HeadReader::refuse(int status) {
    m_refusal = status;
    return State::Refused;
}

// m_scanned survives between calls, so each byte is examined once however small the pieces arrive.
// The buffer must therefore keep its earlier bytes in place and only grow.
HeadReader::State HeadReader::look(std::string_view received) {
    const std::size_t end =
        received.size() < m_limits.most_bytes ? received.size() : m_limits.most_bytes;
    for (; m_scanned < end; ++m_scanned) {
        if (received[m_scanned] != '\n') {
            continue;
        }
        // Every line ends in CRLF; a bare LF is refused, not guessed at.
        if (m_scanned == 0 || received[m_scanned - 1] != '\r') {
            ++m_scanned;
            return refuse(400);
        }
        ++m_lines;
        // The line is empty if its CRLF opens the buffer or directly follows another line's LF. In
        // "GET / HTTP/1.1\r\n\r\n" the last LF is at 17 and the one before at 15, so the head is
        // 18 bytes long.
        const bool empty_line =
            m_scanned == 1 || (m_scanned >= 3 && received[m_scanned - 2] == '\n');
        if (empty_line) {
            m_head_length = m_scanned + 1;
            ++m_scanned;
            return parse(received.substr(0, m_head_length));
        }
        // The request line, then at most most_headers header lines.
        if (m_lines > m_limits.most_headers + 1) {
            ++m_scanned;
            return refuse(431);
        }
    }
    // Reached only without a blank line inside the limit; a head that ends exactly at most_bytes
    // has already been parsed.
    return received.size() >= m_limits.most_bytes ? refuse(431) : State::NeedMore;
}

// Expects a head that ends in a blank line, as look supplies, so each search for CRLF succeeds. A
// refusal can leave m_request partly filled.
HeadReader::State HeadReader::parse(std::string_view head) {
    // An empty line before the request line is not taken: browsers never send one.
    std::size_t at = head.find("\r\n");
    const std::string_view request_line = head.substr(0, at);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(
        ' ', first_space == std::string_view::npos ? first_space : first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        return refuse(400);
    }
    const std::string_view method = request_line.substr(0, first_space);
    const std::string_view target =
        request_line.substr(first_space + 1, second_space - first_space - 1);
    const std::string_view version = request_line.substr(second_space + 1);
    // Only targets that start with a slash are taken; the absolute form and "*" get 400.
    if (!is_token(method) || target.empty() || target.front() != '/' || !is_visible(target)) {
        return refuse(400);
    }
    if (version == "HTTP/1.1") {
        m_request.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        m_request.minor_version = 0;
    } else {
        return refuse(version.rfind("HTTP/", 0) == 0 ? 505 : 400);
    }
    m_request.method = std::string(method);
    // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1" gives
    // path "/a?b" and query "x=1". The query stays encoded for query_value to split first.
    const auto question = target.find('?');
    auto path = percent_decoded(target.substr(0, question));
    if (!path) {
        return refuse(400);
    }
    m_request.path = std::move(*path);
    if (question != std::string_view::npos) {
        m_request.query = std::string(target.substr(question + 1));
    }

    at += 2;
    // The last two bytes are the blank line's CRLF, so the loop stops in front of them.
    while (at + 2 < head.size()) {
        const auto line_end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, line_end - at);
        at = line_end + 2;
        const auto colon = line.find(':');
        // A folded line, a space before the colon or no colon at all: each has been used to make
        // two readers of one request disagree, and no browser sends them.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return refuse(400);
        }
        const std::string_view value = trimmed(line.substr(colon + 1));
        for (const char c : value) {
            // Where char is signed, bytes from 0x80 up would be negative and count as control
            // characters; the cast lets them through.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
                return refuse(400);
            }
        }
        std::string name;
        for (const char c : line.substr(0, colon)) {
            name.push_back(lower(c));
        }
        m_request.headers.emplace_back(std::move(name), std::string(value));
    }
    return State::Complete;
}

} // namespace morvenhalt
