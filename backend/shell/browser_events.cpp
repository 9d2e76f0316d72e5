/*
 * Queues messages for the open pages and blocks a caller until a page answers its question.
 * publish, offer and withdraw copy a message into each stream's queue and next takes it out; an
 * offer is also stored, so that open can hand it to later streams. PageQuestions builds on this:
 * ask offers, waits, then withdraws. Locks nest in one order, PageQuestions, EventStreams, then a
 * single stream.
 */
#include "browser_events.h"

#include <algorithm>

namespace morvenhalt {
namespace {

std::string dump(const nlohmann::json& value) {
    // A text that is not UTF-8 is carried with U+FFFD rather than ending the stream.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string question_key(std::int64_t id) {
    return "question " + std::to_string(id);
}

} // namespace

EventStream::Wait EventStream::next(std::string& message, std::chrono::milliseconds longest) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, longest, [this] { return m_closed || !m_queue.empty(); });
    // The queue is looked at before m_closed, so messages queued before a close still go out. With
    // a wait of zero, an open stream that is empty gives TimedOut at once.
    if (!m_queue.empty()) {
        message = std::move(m_queue.front());
        m_queue.pop_front();
        return Wait::Message;
    }
    return m_closed ? Wait::Closed : Wait::TimedOut;
}

void EventStreams::set_on_change(std::function<void()> on_change) {
    std::lock_guard guard(m_mutex);
    m_on_change = std::move(on_change);
}

void EventStreams::changed() {
    std::function<void()> on_change;
    {
        std::lock_guard guard(m_mutex);
        on_change = m_on_change;
    }
    // Calling a copy after the lock is released lets the callback use EventStreams itself. The
    // copy may still run just after set_on_change has replaced the original.
    if (on_change) {
        on_change();
    }
}

std::shared_ptr<EventStream> EventStreams::open() {
    auto stream = std::make_shared<EventStream>();
    std::lock_guard guard(m_mutex);
    if (m_closed) {
        stream->m_closed = true;
        return stream;
    }
    // One lock covers this copy and the joining of m_streams, so an offer made meanwhile is
    // neither missed nor doubled. The map orders offers by key text: "question 10" comes before
    // "question 2".
    for (const auto& [key, message] : m_offers) {
        stream->m_queue.push_back(message);
    }
    m_streams.push_back(stream);
    return stream;
}

void EventStreams::close(const std::shared_ptr<EventStream>& stream) {
    {
        std::lock_guard guard(m_mutex);
        std::erase(m_streams, stream);
    }
    {
        std::lock_guard guard(stream->m_mutex);
        stream->m_closed = true;
        stream->m_changed.notify_all();
    }
    changed();
}

void EventStreams::close_all() {
    std::vector<std::shared_ptr<EventStream>> streams;
    {
        std::lock_guard guard(m_mutex);
        m_closed = true;
        streams.swap(m_streams);
    }
    for (const auto& stream : streams) {
        std::lock_guard guard(stream->m_mutex);
        stream->m_closed = true;
        stream->m_changed.notify_all();
    }
    changed();
}

void EventStreams::push(EventStream& stream, const std::string& message) {
    std::lock_guard guard(stream.m_mutex);
    // With 1000 messages waiting the new one is dropped and the stream is marked closed, though it
    // stays in m_streams until close or close_all removes it.
    if (stream.m_queue.size() >= kMostQueued) {
        stream.m_closed = true;
    } else {
        stream.m_queue.push_back(message);
    }
    stream.m_changed.notify_all();
}

void EventStreams::publish(const std::string& message) {
    {
        std::lock_guard guard(m_mutex);
        for (const auto& stream : m_streams) {
            push(*stream, message);
        }
    }
    changed();
}

void EventStreams::offer(const std::string& key, const std::string& message) {
    {
        std::lock_guard guard(m_mutex);
        m_offers[key] = message;
        for (const auto& stream : m_streams) {
            push(*stream, message);
        }
    }
    changed();
}

void EventStreams::withdraw(const std::string& key, const std::string& message) {
    {
        std::lock_guard guard(m_mutex);
        m_offers.erase(key);
        for (const auto& stream : m_streams) {
            push(*stream, message);
        }
    }
    changed();
}

std::size_t EventStreams::open_count() {
    std::lock_guard guard(m_mutex);
    return m_streams.size();
}

std::string event_message(const std::string& name, const nlohmann::json& items) {
    // A single value is wrapped, so 5 becomes [5], while an array goes through as it is.
    const nlohmann::json list = items.is_array() ? items : nlohmann::json::array({items});
    return dump({{"event", name}, {"items", list}});
}

QuestionAnswer PageQuestions::ask(const std::string& title, const std::string& message) {
    std::unique_lock lock(m_mutex);
    if (m_ended) {
        return QuestionAnswer::Failed;
    }
    const std::int64_t id = m_next_id++;
    m_pending[id] = Pending{};
    m_streams.offer(question_key(id),
                    dump({{"question", {{"id", id}, {"title", title}, {"message", message}}}}));
    // The wait releases m_mutex, which answer needs. An answer sent as soon as the offer goes out
    // blocks until then, and finds its question already in m_pending.
    m_changed.wait(lock, [&] { return m_ended || m_pending[id].answer.has_value(); });
    const QuestionAnswer answer = m_pending[id].answer.value_or(QuestionAnswer::Failed);
    m_pending.erase(id);
    // Every other page closes its copy of the question.
    m_streams.withdraw(question_key(id), dump({{"settled", id}}));
    return answer;
}

bool PageQuestions::answer(std::int64_t id, QuestionAnswer answer) {
    std::lock_guard guard(m_mutex);
    const auto found = m_pending.find(id);
    if (found == m_pending.end() || found->second.answer) {
        return false;
    }
    found->second.answer = answer;
    // Waiting questions share m_changed, so each one wakes and checks its own id.
    m_changed.notify_all();
    return true;
}

void PageQuestions::end() {
    std::lock_guard guard(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

} // namespace morvenhalt
