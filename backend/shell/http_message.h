#pragma once

// One HTTP/1.1 request as browser mode's server reads it, the reader of its head, and the text of
// an answer. The reader is strict and bounded: it looks at the bytes as they arrive, refuses a head
// that passes its limits before more is read, and takes only the plain form browsers send (CRLF
// line ends, no folded lines, an origin-form target). Portable; knows no sockets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvenhalt {

struct HttpRequest {
    std::string method;
    // The path of the target, percent-decoded; the query is apart, as it was sent.
    std::string path;
    std::string query;
    // 0 for HTTP/1.0, 1 for HTTP/1.1.
    int minor_version = 1;
    // Names in lower case, values without the spaces around them, in the order they came.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::size_t header_count(std::string_view name) const;
    // The first header of the name.
    std::optional<std::string_view> header(std::string_view name) const;
    // The first query parameter of the name, percent-decoded; nullopt when absent or malformed.
    std::optional<std::string> query_value(std::string_view name) const;
    // Whether the client keeps the connection for another request after this one.
    bool keeps_alive() const;
};

struct HeadLimits {
    // The request line and every header line, their line ends and the empty line included. A
    // browser's head is a kilobyte or two, but it carries every cookie that other programs on
    // this host have set, whatever their port: the bound leaves room for those.
    std::size_t most_bytes = std::size_t{64} * 1024;
    std::size_t most_headers = 100;
};

class HeadReader {
  public:
    enum class State { NeedMore, Complete, Refused };

    explicit HeadReader(HeadLimits limits) : m_limits(limits) {}

    // Looks at the bytes received so far on the connection (the same text each time, grown at
    // its end); only the new part is scanned.
    State look(std::string_view received);
    // For Complete: the head's length in `received`, and the request it holds.
    std::size_t head_length() const { return m_head_length; }
    HttpRequest take_request() { return std::move(m_request); }
    // For Refused: the status to answer with.
    int refusal_status() const { return m_refusal; }
    // Ready for the next request on the same connection.
    void reset();

  private:
    State refuse(int status);
    State parse(std::string_view head);

    HeadLimits m_limits;
    std::size_t m_scanned = 0;
    std::size_t m_lines = 0;
    std::size_t m_head_length = 0;
    int m_refusal = 0;
    HttpRequest m_request;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Ends the connection once the answer is sent.
    bool close = false;
};

// The answer as it goes on the wire. `closing` adds "Connection: close"; a streaming answer has
// no length (its body runs until the connection ends) and only its head is given here.
std::string response_text(const HttpResponse& response, bool closing, bool streaming);

// Percent-decodes text; nullopt for a malformed escape or an escaped NUL.
std::optional<std::string> percent_decoded(std::string_view text);

} // namespace morvenhalt
