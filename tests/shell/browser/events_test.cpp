// The streams to the open pages and the question asked in them, without HTTP.

#include "browser_events.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;

// The zero wait makes this a poll: a message already queued comes back, and anything else becomes
// "(none)". That covers both an empty queue and a closed stream, so tests that must tell those two
// apart call next themselves.
std::string next_of(EventStream& stream) {
    std::string message;
    const auto wait = stream.next(message, 0ms);
    return wait == EventStream::Wait::Message ? message : "(none)";
}

TEST(BrowserEvents, EveryOpenStreamGetsEveryMessageInOrder) {
    EventStreams streams;
    auto first = streams.open();
    auto second = streams.open();
    streams.publish("a");
    streams.publish("b");
    // The first stream is emptied before the second is read, which shows that each has a queue of
    // its own: taking "a" and "b" from one leaves both waiting in the other.
    for (auto* stream : {first.get(), second.get()}) {
        EXPECT_EQ(next_of(*stream), "a");
        EXPECT_EQ(next_of(*stream), "b");
        EXPECT_EQ(next_of(*stream), "(none)");
    }
    // The closed stream has nothing left in its queue here, so its next read can report Closed
    // rather than a message, and "c" has just the second stream to go to.
    streams.close(first);
    streams.publish("c");
    EXPECT_EQ(streams.open_count(), 1u);
    EXPECT_EQ(next_of(*second), "c");
    std::string message;
    EXPECT_EQ(first->next(message, 0ms), EventStream::Wait::Closed);
}

TEST(BrowserEvents, AMessageOnOfferReachesStreamsOpenedLaterUntilWithdrawn) {
    EventStreams streams;
    // With no stream open, a plain publish has nobody to reach and is not kept, which is why the
    // first message of the late stream is the question and not this text.
    streams.publish("gone before anyone listened");
    streams.offer("q", "question");
    auto late = streams.open();
    EXPECT_EQ(next_of(*late), "question");
    // Withdrawing does two things: the streams open now receive "settled", and "q" is dropped from
    // what a new stream is given. A stream opened afterwards therefore starts empty, without the
    // question or its end.
    streams.withdraw("q", "settled");
    EXPECT_EQ(next_of(*late), "settled");
    auto later = streams.open();
    EXPECT_EQ(next_of(*later), "(none)");
}

TEST(BrowserEvents, AStreamThatStopsReadingIsClosedNotGrownForever) {
    EventStreams streams;
    auto stream = streams.open();
    // The <= publishes one message more than the limit. With a limit of 3, messages 0, 1 and 2
    // would fill the queue and message 3 would overflow it.
    for (std::size_t i = 0; i <= EventStreams::kMostQueued; ++i) {
        streams.publish(std::to_string(i));
    }
    std::string message;
    std::size_t read = 0;
    // What was queued before the overflow can still be read, so the loop counts exactly the limit.
    // Closed is reported after the queue is empty.
    while (stream->next(message, 0ms) == EventStream::Wait::Message) {
        ++read;
    }
    EXPECT_EQ(read, EventStreams::kMostQueued);
    EXPECT_EQ(stream->next(message, 0ms), EventStream::Wait::Closed);
}

TEST(BrowserEvents, CloseAllEndsEveryStreamAndRefusesNewOnes) {
    EventStreams streams;
    auto open = streams.open();
    std::string message;
    // The hour's wait means this finishes in time only if close_all wakes the reader. Should
    // close_all run before the thread reaches next, the result is the same. The shared message is
    // used here again only after waiting.get().
    auto waiting = std::async(std::launch::async, [&] { return open->next(message, 1h); });
    streams.close_all();
    EXPECT_EQ(waiting.get(), EventStream::Wait::Closed);
    // A refusal still gives back a stream, one that is closed from the start, so its reader needs
    // no other path than the one for a stream that has ended.
    auto refused = streams.open();
    EXPECT_EQ(refused->next(message, 0ms), EventStream::Wait::Closed);
}

TEST(BrowserEvents, EventMessagesCarryTheNameAndTheItems) {
    EXPECT_EQ(event_message("open-settings", nlohmann::json::array({true})),
              R"({"event":"open-settings","items":[true]})");
    // A value that is not an array becomes the single item of one, so a reader of the message
    // finds a list under "items" either way.
    EXPECT_EQ(event_message("x", 5), R"({"event":"x","items":[5]})");
    // A byte that is not UTF-8 is replaced, not allowed to end the stream.
    EXPECT_EQ(event_message("x", nlohmann::json::array({std::string("a\xff")})),
              "{\"event\":\"x\",\"items\":[\"a\xef\xbf\xbd\"]}");
}

// The question's message, read from the stream: its id and texts.
nlohmann::json question_on(EventStream& stream) {
    std::string message;
    // The question is published by another thread, perhaps after this read begins, so a zero wait
    // like that of next_of would race with it.
    EXPECT_EQ(stream.next(message, 1h), EventStream::Wait::Message);
    return nlohmann::json::parse(message);
}

TEST(BrowserQuestions, TheFirstAnswerOfAnyPageCountsAndEveryPageIsTold) {
    EventStreams streams;
    PageQuestions questions(streams);
    auto page = streams.open();
    // ask blocks until there is an answer, so it needs its own thread. The id is not known to the
    // asker and has to be read from the message in the stream.
    auto answer = std::async(std::launch::async, [&] { return questions.ask("Title", "Text"); });
    const auto asked = question_on(*page);
    ASSERT_TRUE(asked.contains("question"));
    EXPECT_EQ(asked["question"]["title"], "Title");
    EXPECT_EQ(asked["question"]["message"], "Text");
    const std::int64_t id = asked["question"]["id"].get<std::int64_t>();

    // An answer must name the waiting question. A wrong id is refused and leaves the question
    // waiting, the right id is taken once, and a second answer is refused even though it says
    // something else, so ask returns No.
    EXPECT_FALSE(questions.answer(id + 1, QuestionAnswer::Yes));
    EXPECT_TRUE(questions.answer(id, QuestionAnswer::No));
    EXPECT_FALSE(questions.answer(id, QuestionAnswer::Yes));
    EXPECT_EQ(answer.get(), QuestionAnswer::No);
    EXPECT_EQ(question_on(*page), nlohmann::json({{"settled", id}}));
    // Answered, it is no longer on offer.
    auto later = streams.open();
    EXPECT_EQ(next_of(*later), "(none)");
}

TEST(BrowserQuestions, APageOpenedWhileTheQuestionWaitsIsAskedToo) {
    EventStreams streams;
    PageQuestions questions(streams);
    auto first = streams.open();
    auto answer = std::async(std::launch::async, [&] { return questions.ask("Title", "Text"); });
    const auto asked = question_on(*first);
    // This stream is opened after the question was published, yet gets the same message with the
    // same id. The message is queued as the stream opens, so a poll is enough to read it.
    auto late = streams.open();
    EXPECT_EQ(nlohmann::json::parse(next_of(*late)), asked);
    EXPECT_TRUE(questions.answer(asked["question"]["id"].get<std::int64_t>(), QuestionAnswer::Yes));
    EXPECT_EQ(answer.get(), QuestionAnswer::Yes);
}

TEST(BrowserQuestions, EndingFailsTheWaitingQuestionAndEveryLaterOne) {
    EventStreams streams;
    PageQuestions questions(streams);
    auto page = streams.open();
    auto answer = std::async(std::launch::async, [&] { return questions.ask("Title", "Text"); });
    // Reading the question first proves that ask has begun before end is called, so this covers
    // the waking of a pending question.
    question_on(*page);
    questions.end();
    EXPECT_EQ(answer.get(), QuestionAnswer::Failed);
    // Called on the test's own thread because it must return at once: after end there is nobody
    // left to answer, and a blocking ask would hang the test.
    EXPECT_EQ(questions.ask("Title", "Text"), QuestionAnswer::Failed);
}

} // namespace
} // namespace morvenhalt
