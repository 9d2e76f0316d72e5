// The server's reader of request heads: what it takes, what it refuses and when, as a table of
// heads, and the parts of a request the checks read; and the text of an answer.

#include "http_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvenhalt {
namespace {

// Small limits, so the cases can sit right on them: 1024 bytes of head and 8 header lines are
// taken, 1025 bytes or a ninth header line are refused.
constexpr HeadLimits kLimits{1024, 8};

HeadReader::State read_whole(HeadReader& reader, const std::string& text) {
    return reader.look(text);
}

// The start is 19 bytes and the end 4, so for 1024 the value is 1001 letters long: 19 + 1001 + 4.
// The size must be at least 23, or the unsigned subtraction wraps round.
std::string head_of_size(std::size_t size) {
    // "GET / HTTP/1.1\r\n" + "X: aaa…\r\n" + "\r\n", exactly `size` bytes.
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HttpHead, RefusesWhatItDoesNotTakeAndTakesWhatBrowsersSend) {
    // The status stays 0 for heads that are not refused and is compared for refusals alone.
    struct Case {
        const char* name;
        std::string text;
        HeadReader::State state;
        int status = 0;
    };
    using State = HeadReader::State;
    // Nine headers and no closing empty line, so the refusal has to come from the count while the
    // head is still unfinished. The eight allowed ones get their empty line in the table.
    std::string many_headers = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 9; ++i) {
        many_headers += "X-" + std::to_string(i) + ": 1\r\n";
    }
    std::string enough_headers = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 8; ++i) {
        enough_headers += "X-" + std::to_string(i) + ": 1\r\n";
    }
    // The refusals fall into three statuses: 431 for a head past a limit, 505 for a version that
    // is not taken, and 400 for malformed text. The head without an end matters most for the
    // limits: a reader that checked its size only at the end would answer NeedMore for as long as
    // bytes kept coming.
    const std::vector<Case> cases = {
        {"a plain GET", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", State::Complete},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", State::Complete},
        {"as many headers as allowed", enough_headers + "\r\n", State::Complete},
        {"as many bytes as allowed", head_of_size(1024), State::Complete},
        {"half a head", "GET / HTTP/1.1\r\nHost: h\r\n", State::NeedMore},
        {"a head with no end, past the bytes allowed",
         "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'), State::Refused, 431},
        {"one byte past the bytes allowed", head_of_size(1025), State::Refused, 431},
        {"one header past the count allowed, before its end", many_headers, State::Refused, 431},
        {"a bare LF", "GET / HTTP/1.1\nHost: h\r\n\r\n", State::Refused, 400},
        {"a bare LF ending the head", "GET / HTTP/1.1\r\n\n", State::Refused, 400},
        {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::Refused, 400},
        {"a space before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", State::Refused, 400},
        {"a line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", State::Refused, 400},
        {"a control character in a value", std::string("GET / HTTP/1.1\r\nX: a\x01\r\n\r\n"),
         State::Refused, 400},
        {"an absolute target", "GET http://h/ HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"an asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"no version", "GET /\r\n\r\n", State::Refused, 400},
        {"another version", "GET / HTTP/2.0\r\n\r\n", State::Refused, 505},
        {"a malformed escape", "GET /%zz HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"an escaped NUL", "GET /a%00.html HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", State::Refused, 400},
        {"an empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", State::Refused, 400},
    };
    for (const auto& c : cases) {
        // A new reader for each case, so a refusal in one cannot colour the next.
        HeadReader reader(kLimits);
        EXPECT_EQ(read_whole(reader, c.text), c.state) << c.name;
        if (c.state == State::Refused) {
            EXPECT_EQ(reader.refusal_status(), c.status) << c.name;
        }
    }
}

TEST(HttpHead, ReadsAHeadThatComesAByteAtATimeAndLeavesTheBodyBehindIt) {
    // The oddities are deliberate: %62 is the letter b, x has no equals sign, one value is wrapped
    // in spaces and another follows a tab, and a header name is in capitals. The two bytes of body
    // must stay outside the head.
    const std::string text = "POST /.morvenhalt/call?key=a%62c&x HTTP/1.1\r\n"
                             "Host:  127.0.0.1:1  \r\n"
                             "X-MORVENHALT-KEY:\tabc\r\n"
                             "Content-Length: 2\r\n"
                             "\r\n"
                             "{}";
    // find gives the start of the closing \r\n\r\n, and adding its 4 bytes gives the head's
    // length, which is also where the body begins.
    const std::size_t head_size = text.find("\r\n\r\n") + 4;
    HeadReader reader(kLimits);
    std::string received;
    // The loop stops one byte short of the full head, so NeedMore is right at each step. look is
    // given the whole text received so far, not just the new byte.
    for (std::size_t i = 0; i + 1 < head_size; ++i) {
        received.push_back(text[i]);
        ASSERT_EQ(reader.look(received), HeadReader::State::NeedMore) << "at byte " << i;
    }
    received = text;
    ASSERT_EQ(reader.look(received), HeadReader::State::Complete);
    // The text now includes the body, and head_length tells the caller how many bytes to skip to
    // reach it.
    EXPECT_EQ(reader.head_length(), head_size);
    const HttpRequest request = reader.take_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/.morvenhalt/call");
    EXPECT_EQ(request.query_value("key"), "abc");
    // A parameter without a value reads as empty while a missing one reads as nullopt, so callers
    // can tell the two apart.
    EXPECT_EQ(request.query_value("x"), "");
    EXPECT_EQ(request.query_value("y"), std::nullopt);
    EXPECT_EQ(request.header("host"), "127.0.0.1:1");
    EXPECT_EQ(request.header("x-morvenhalt-key"), "abc");
    EXPECT_EQ(request.header_count("content-length"), 1u);
    EXPECT_TRUE(request.keeps_alive());

    // The next request on the same connection.
    reader.reset();
    // After reset the reader starts from the first byte of a new text. The Connection value is
    // read as a list without regard to case, so "Close" ends the connection although "keep-alive"
    // stands before it.
    ASSERT_EQ(reader.look("GET /b%20c HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n"),
              HeadReader::State::Complete);
    const HttpRequest next = reader.take_request();
    EXPECT_EQ(next.path, "/b c");
    EXPECT_FALSE(next.keeps_alive());
}

TEST(HttpHead, OnlyHttp11WithoutCloseKeepsTheConnection) {
    struct Case {
        const char* head;
        bool keeps_alive;
    };
    // Without a Connection header HTTP/1.1 keeps the connection. HTTP/1.0 does not, even when it
    // asks for keep-alive.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        HeadReader reader(kLimits);
        ASSERT_EQ(reader.look(c.head), HeadReader::State::Complete) << c.head;
        EXPECT_EQ(reader.take_request().keeps_alive(), c.keeps_alive) << c.head;
    }
}

TEST(HttpHead, PercentDecodingRefusesWhatCannotBeDecoded) {
    // %2F becomes a slash and %41 the letter A, with the text around them left as it is.
    EXPECT_EQ(percent_decoded("a%2Fb%41"), "a/bA");
    // Empty text decodes to empty text, which differs from nullopt, the sign of a refusal. The
    // cases below it cover an escape cut short after no digit or one, a digit that is not
    // hexadecimal, and an encoded zero byte.
    EXPECT_EQ(percent_decoded(""), "");
    EXPECT_EQ(percent_decoded("%"), std::nullopt);
    EXPECT_EQ(percent_decoded("%4"), std::nullopt);
    EXPECT_EQ(percent_decoded("a%4g"), std::nullopt);
    EXPECT_EQ(percent_decoded("%00"), std::nullopt);
}

TEST(HttpAnswer, TheTextOfAnAnswerFramesItsBodyByLengthUnlessItStreams) {
    // The status is left at its default, which comes out as 200 OK. Of the two flags, the first
    // adds the "Connection: close" line and the second leaves out the length; "hello" is 5 bytes,
    // hence Content-Length: 5.
    HttpResponse page;
    page.headers = {{"Content-Type", "text/plain"}};
    page.body = "hello";
    EXPECT_EQ(response_text(page, false, false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    page.status = 431;
    EXPECT_EQ(response_text(page, true, false),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    // No content has neither length nor body.
    HttpResponse none;
    // The body is set on purpose: a 204 may carry none, so the text must end with the empty line
    // and drop it.
    none.status = 204;
    none.body = "ignored";
    EXPECT_EQ(response_text(none, false, false), "HTTP/1.1 204 No Content\r\n\r\n");
    // A stream's head: its body runs until the connection ends.
    HttpResponse stream;
    stream.headers = {{"Content-Type", "text/event-stream"}};
    // The streamed answer has no length, so the end of the connection is what marks the end of its
    // body. That is why it is closed as well.
    EXPECT_EQ(response_text(stream, true, true),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
}

} // namespace
} // namespace morvenhalt
