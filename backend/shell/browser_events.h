#pragma once

// What the browser-mode server sends its open pages over Server-Sent Events: every event of the
// program goes to every open page, and a question asked of the user stays on offer to every page,
// including one opened later, until one of them answers it. Portable; knows no HTTP.

#include "shell_context.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// One page's stream: the messages published since it opened, in order.
class EventStream {
  public:
    enum class Wait { Message, TimedOut, Closed };

    // Waits up to `longest` for the next message and moves it into `message`.
    Wait next(std::string& message, std::chrono::milliseconds longest);

  private:
    friend class EventStreams;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    bool m_closed = false;
};

class EventStreams {
  public:
    // A page that stops reading is dropped once this many messages wait for it; its browser
    // opens the stream again and gets what is still on offer.
    static constexpr std::size_t kMostQueued = 1000;

    // Called after a message was queued for the open streams, or streams were closed: the server
    // that sends them waits for no stream, and this tells it to look. Must return at once.
    void set_on_change(std::function<void()> on_change);

    // A new stream, given every message still on offer first.
    std::shared_ptr<EventStream> open();
    void close(const std::shared_ptr<EventStream>& stream);
    // Ends every stream and refuses new ones.
    void close_all();

    // Sends the message to every open stream. Never waits for a page.
    void publish(const std::string& message);
    // Sends the message and keeps it on offer for streams opened later, until withdrawn.
    void offer(const std::string& key, const std::string& message);
    void withdraw(const std::string& key, const std::string& message);

    std::size_t open_count();

  private:
    void push(EventStream& stream, const std::string& message);
    void changed();

    std::mutex m_mutex;
    std::function<void()> m_on_change;
    bool m_closed = false;
    std::vector<std::shared_ptr<EventStream>> m_streams;
    std::map<std::string, std::string> m_offers;
};

// The message texts, each one line of JSON.
std::string event_message(const std::string& name, const nlohmann::json& items);

// The Yes/No question of the close path, asked in the open pages.
class PageQuestions {
  public:
    explicit PageQuestions(EventStreams& streams) : m_streams(streams) {}

    // Offers the question to every page and waits for the first answer; Failed once end() is
    // called, and at once after it.
    QuestionAnswer ask(const std::string& title, const std::string& message);
    // The answer of a page; false when the question is unknown or already answered.
    bool answer(std::int64_t id, QuestionAnswer answer);
    // Every waiting and later question fails: the shell is ending.
    void end();

  private:
    struct Pending {
        std::optional<QuestionAnswer> answer;
    };

    EventStreams& m_streams;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_next_id = 1;
    std::map<std::int64_t, Pending> m_pending;
    bool m_ended = false;
};

} // namespace morvenhalt
