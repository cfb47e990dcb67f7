// The life of a reply stream without sockets: a scripted model feeds it, a recording output
// stands where the HTTP layer's connection would.
#include "streams/reply_stream.hpp"

#include <gtest/gtest.h>

#include "api/router.hpp"
#include "test_support.hpp"

using namespace corvina;
using corvina::testing::TempStore;
using nlohmann::json;

namespace {

// A model whose words the test speaks; `live` is null once the stream has cancelled it.
class ScriptedBackend : public ModelBackend {
public:
  class Run : public Generation {
  public:
    explicit Run(ScriptedBackend& backend) : backend_(backend) {}
    ~Run() override { backend_.live = nullptr; }

  private:
    ScriptedBackend& backend_;
  };
  std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& replySink) override {
    asked = request;
    sink = &replySink;
    auto run = std::make_unique<Run>(*this);
    live = run.get();
    return run;
  }
  GenerationRequest asked;
  ReplySink* sink = nullptr;
  Generation* live = nullptr;
};

// Where the events go: each event's pieces joined, the last event, and whether it was closed.
class RecordingOutput : public ReplyOutput {
public:
  struct Record {
    std::vector<std::string> events;
    bool closed = false;
  };
  explicit RecordingOutput(Record& record) : record_(record) {}
  void write(std::span<const std::string_view> event) override {
    std::string text;
    for (const auto& piece : event) text += piece;
    record_.events.push_back(text);
  }
  void close(std::string_view lastEvent) override {
    record_.events.emplace_back(lastEvent);
    record_.closed = true;
  }

private:
  Record& record_;
};

// The JSON of an event numbered `id` ("id:" line, then one "data:" line).
json eventJson(const std::string& event, int id) {
  const std::string head = "id: " + std::to_string(id) + "\ndata: ";
  EXPECT_EQ(event.rfind(head, 0), 0u) << event;
  EXPECT_EQ(event.substr(event.size() - 2), "\n\n");
  return json::parse(event.substr(head.size(), event.size() - head.size() - 2));
}

constexpr const char* kRetryHint = "retry: 1000\n\n";

class ReplyStreamTest : public ::testing::Test {
protected:
  ReplyStreamTest() : base_(event_base_new(), &event_base_free) {
    streams = std::make_unique<ReplyStreams>(base_.get(), *t.store, replies, backend, 0,
                                             [this](const std::string& l) { logged.push_back(l); });
  }
  ~ReplyStreamTest() override { streams.reset(); }

  json call(const std::string& method, const std::string& path, const json& body = json::object(),
            const std::string& token = "", QueryMap query = {}) {
    ApiRequest request{method, path, std::move(query), token.empty() ? "" : "Bearer " + token, body.dump()};
    return router.handle(request).body;
  }
  // Signs in, asks, and opens the question's stream; returns the session token.
  std::string askAndStart(const std::string& question) {
    session = call("POST", "/user/login", {{"platform", "fingerprint"}, {"fingerprint", "fp"}})["data"]["token"];
    asked = call("POST", "/chatapi/text", {{"content", question}}, session)["data"];
    refusal =
        startStream(*streams, asked["token"], std::nullopt, [this] { return std::make_unique<RecordingOutput>(out); });
    return session;
  }
  // Asks for a stream as the HTTP layer does and lets the loop turn end, which opens the tokens
  // it took; the event that refused it, if any.
  std::optional<std::string> startStream(ReplyStreams& on, const std::string& token, std::optional<int64_t> lastSeen,
                                         ReplyStreams::Attach attach) {
    auto refused = std::make_shared<std::optional<std::string>>();
    on.start(token, lastSeen, std::move(attach), [refused](const std::string& event) { *refused = event; });
    event_base_loop(base_.get(), EVLOOP_NONBLOCK);
    return *refused;
  }
  json storedMessages() {
    event_base_loop(base_.get(), EVLOOP_NONBLOCK);  // the finished replies are stored on the next turn
    return call("GET", "/messages", {}, session,
                {{"conversation_id", std::to_string(asked["conversation_id"].get<int64_t>())}})["data"];
  }

  TempStore t;
  ReplyBook replies{*t.store, StreamSettings{}};
  Router router{*t.store, replies, ApiSettings{}, nullptr};
  ScriptedBackend backend;
  std::unique_ptr<event_base, decltype(&event_base_free)> base_;
  std::unique_ptr<ReplyStreams> streams;
  std::vector<std::string> logged;
  RecordingOutput::Record out;
  std::string session;
  json asked;
  std::optional<std::string> refusal;
};

}  // namespace

TEST_F(ReplyStreamTest, EventsCarryTheWholeReplySoFarAndTheStoredReplyIsTheLast) {
  askAndStart("hello");
  ASSERT_FALSE(refusal);
  ASSERT_NE(backend.sink, nullptr);
  EXPECT_EQ(backend.asked.turns.back().content, "hello");
  EXPECT_EQ(streams->open(), 1u);
  backend.sink->onText("Hel");
  backend.sink->onText("Hello \"你好\"\n");
  // While it grows the reply reads as interrupted: a process killed now leaves it marked so.
  EXPECT_EQ(storedMessages()[1]["interrupted"], 1);
  backend.sink->onEnd("");
  // The retry hint first, then the events numbered from 1; the last event repeats the whole
  // reply under the last number and says it ended normally; the end is numbered after them.
  ASSERT_EQ(out.events.size(), 5u);
  EXPECT_EQ(out.events[0], kRetryHint);
  auto first = eventJson(out.events[1], 1);
  EXPECT_EQ(first["content"], "Hel");
  EXPECT_EQ(first["conversation_id"], asked["conversation_id"]);
  EXPECT_EQ(first["model"], "gpt-3.5-turbo");
  EXPECT_FALSE(first.contains("interrupted"));
  EXPECT_EQ(eventJson(out.events[2], 2)["content"], "Hello \"你好\"\n");
  EXPECT_EQ(eventJson(out.events[2], 2)["message_id"], first["message_id"]);
  auto last = eventJson(out.events[3], 2);
  EXPECT_EQ(last["content"], "Hello \"你好\"\n");
  EXPECT_EQ(last["message_id"], first["message_id"]);
  EXPECT_EQ(last["interrupted"], 0);
  EXPECT_EQ(out.events[4], "id: 3\ndata: [DONE]\n\n");
  EXPECT_TRUE(out.closed);
  EXPECT_EQ(streams->open(), 0u);
  auto messages = storedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["message_id"], first["message_id"]);
  EXPECT_EQ(messages[1]["content"], "Hello \"你好\"\n");
  EXPECT_EQ(messages[1]["interrupted"], 0);
  EXPECT_EQ(messages[0]["interrupted"], 0);  // the question
}

TEST_F(ReplyStreamTest, AReaderThatLeavesStopsTheModelAndKeepsWhatWasGenerated) {
  askAndStart("hello");
  backend.sink->onText("part of it");
  ASSERT_NE(backend.live, nullptr);
  // As the HTTP layer does when the connection closes; the stream is gone afterwards.
  auto* stream = static_cast<ReplyStream*>(backend.sink);
  stream->readerGone();
  EXPECT_EQ(backend.live, nullptr);
  EXPECT_EQ(streams->open(), 0u);
  EXPECT_FALSE(out.closed);
  auto messages = storedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "part of it");
  EXPECT_EQ(messages[1]["interrupted"], 1);
}

TEST_F(ReplyStreamTest, AModelThatFailsMidWayEndsTheStreamWithTheReplyMarkedInterrupted) {
  askAndStart("hello");
  backend.sink->onText("half of");
  backend.sink->onEnd("upstream: connection reset");
  ASSERT_EQ(out.events.size(), 4u);
  auto last = eventJson(out.events[2], 1);
  EXPECT_EQ(last["content"], "half of");
  EXPECT_EQ(last["interrupted"], 1);
  EXPECT_EQ(out.events[3], "id: 2\ndata: [DONE]\n\n");
  auto messages = storedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "half of");
  EXPECT_EQ(messages[1]["interrupted"], 1);
}

TEST_F(ReplyStreamTest, AModelThatFailsBeforeItsFirstWordIsShownAndCostsNothing) {
  askAndStart("hello");
  EXPECT_EQ(call("GET", "/recharge/info", {}, session)["data"]["left_times"], 9);
  backend.sink->onEnd("upstream answered 500");
  ASSERT_EQ(out.events.size(), 2u);
  EXPECT_EQ(out.events[1], "id: 1\ndata: 回复生成失败，请稍后再试\n\n");
  EXPECT_EQ(storedMessages().size(), 1u);  // the question only
  EXPECT_EQ(call("GET", "/recharge/info", {}, session)["data"]["left_times"], 10);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("upstream answered 500"), std::string::npos);
}

TEST_F(ReplyStreamTest, ASpentTokenStartsNoStreamAndIsToldInOneEvent) {
  askAndStart("hello");
  backend.sink->onEnd("");
  bool attached = false;
  auto again = startStream(*streams, asked["token"], std::nullopt, [&] {
    attached = true;
    return std::make_unique<RecordingOutput>(out);
  });
  EXPECT_FALSE(attached);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "data: 回复链接已失效，请重新提问\n\n");
}

TEST_F(ReplyStreamTest, ShutdownEndsOpenStreamsWithTheirReplyStored) {
  askAndStart("hello");
  backend.sink->onText("so far");
  streams->shutdown();
  EXPECT_EQ(backend.live, nullptr);
  ASSERT_EQ(out.events.size(), 4u);
  auto last = eventJson(out.events[2], 1);
  EXPECT_EQ(last["content"], "so far");
  EXPECT_EQ(last["interrupted"], 1);
  EXPECT_EQ(out.events[3], "id: 2\ndata: [DONE]\n\n");
  EXPECT_TRUE(out.closed);
  auto messages = storedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "so far");
  EXPECT_EQ(messages[1]["interrupted"], 1);
}

TEST_F(ReplyStreamTest, AReaderThatComesBackGetsTheReplyFromWhereItStandsNeverTheSameTextTwice) {
  askAndStart("hello");
  backend.sink->onText("one");
  backend.sink->onText("one two");
  auto reconnect = [&](RecordingOutput::Record& record, std::optional<int64_t> lastSeen) {
    return startStream(*streams, asked["token"], lastSeen, [&] { return std::make_unique<RecordingOutput>(record); });
  };
  // Back after event 1: event 2, the whole reply so far, at once; the connection before ends.
  RecordingOutput::Record back;
  EXPECT_FALSE(reconnect(back, 1));
  EXPECT_TRUE(out.closed);
  ASSERT_EQ(back.events.size(), 2u);
  EXPECT_EQ(back.events[0], kRetryHint);
  EXPECT_EQ(eventJson(back.events[1], 2)["content"], "one two");
  // Back having seen it all: nothing again as new, then what follows.
  RecordingOutput::Record again;
  EXPECT_FALSE(reconnect(again, 2));
  EXPECT_EQ(again.events, std::vector<std::string>{kRetryHint});
  backend.sink->onText("one two three");
  backend.sink->onEnd("");
  ASSERT_EQ(again.events.size(), 4u);
  EXPECT_EQ(eventJson(again.events[1], 3)["content"], "one two three");
  EXPECT_EQ(eventJson(again.events[2], 3)["interrupted"], 0);
  EXPECT_EQ(again.events[3], "id: 4\ndata: [DONE]\n\n");
  storedMessages();
  // Within a minute of the end: the stored reply, then its last event as the stream had it
  // (saying whether it was interrupted), then the end.
  RecordingOutput::Record late;
  EXPECT_FALSE(reconnect(late, 1));
  ASSERT_EQ(late.events.size(), 4u);
  EXPECT_EQ(eventJson(late.events[1], 3)["content"], "one two three");
  EXPECT_FALSE(eventJson(late.events[1], 3).contains("interrupted"));
  EXPECT_EQ(eventJson(late.events[2], 3), eventJson(again.events[2], 3));
  EXPECT_EQ(late.events[3], "id: 4\ndata: [DONE]\n\n");
  EXPECT_EQ(streams->following(), 0u);
  // A reader without Last-Event-ID meets a spent token as always; after a minute everyone does.
  RecordingOutput::Record plain;
  EXPECT_EQ(reconnect(plain, std::nullopt), "data: 回复链接已失效，请重新提问\n\n");
  t.now += 61;
  EXPECT_EQ(reconnect(plain, 3), "data: 回复链接已失效，请重新提问\n\n");
}

TEST_F(ReplyStreamTest, AnotherInstanceFollowsAReplyAndTakesItOverWhenItsOwnerIsGone) {
  askAndStart("hello");
  backend.sink->onText("so far");
  streams->checkpointAll();
  // A second instance on the same database, whose model cannot continue another's reply.
  ReplyBook otherBook{*t.store, StreamSettings{}};
  ScriptedBackend otherModel;
  ReplyStreams other(base_.get(), *t.store, otherBook, otherModel, 0,
                     [this](const std::string& l) { logged.push_back(l); });
  RecordingOutput::Record moved;
  EXPECT_FALSE(startStream(other, asked["token"], 0, [&] { return std::make_unique<RecordingOutput>(moved); }));
  // While the owner's lease lasts: followed, with the text saved so far.
  EXPECT_EQ(other.following(), 1u);
  ASSERT_EQ(moved.events.size(), 2u);
  EXPECT_EQ(eventJson(moved.events[1], 1)["content"], "so far");
  other.pollFollowers();
  EXPECT_EQ(moved.events.size(), 2u);
  // The owner stops renewing its lease: the other instance takes the reply over. This model
  // cannot continue it, so it ends as it stood, stored by the new owner.
  t.now += StreamSettings{}.leaseSeconds + 1;
  other.pollFollowers();
  EXPECT_EQ(other.following(), 0u);
  EXPECT_EQ(otherModel.sink, nullptr);
  EXPECT_EQ(moved.events.back(), "id: 2\ndata: [DONE]\n\n");
  EXPECT_TRUE(moved.closed);
  auto messages = storedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "so far");
  EXPECT_EQ(messages[1]["interrupted"], 1);
  // The first owner, back too late, stores nothing over it.
  backend.sink->onText("so far and more");
  backend.sink->onEnd("");
  EXPECT_EQ(storedMessages()[1]["content"], "so far");
}

TEST_F(ReplyStreamTest, TokensTakenInOneLoopTurnOpenTogetherAndTheirStreamsStartOnceStored) {
  session = call("POST", "/user/login", {{"platform", "fingerprint"}, {"fingerprint", "burst"}})["data"]["token"];
  std::vector<json> questions;
  questions.reserve(3);
  for (int i = 0; i < 3; ++i)
    questions.push_back(call("POST", "/chatapi/text", {{"content", "q" + std::to_string(i)}}, session)["data"]);
  std::vector<RecordingOutput::Record> records(questions.size());
  size_t attached = 0;
  for (size_t i = 0; i < questions.size(); ++i) {
    streams->start(
        questions[i]["token"], std::nullopt,
        [&, i] {
          ++attached;
          return std::make_unique<RecordingOutput>(records[i]);
        },
        [](const std::string& event) { ADD_FAILURE() << "refused: " << event; });
  }
  // Nothing is opened while the turn goes on; at its end all of them are, and only then started.
  EXPECT_EQ(attached, 0u);
  EXPECT_EQ(streams->open(), 0u);
  event_base_loop(base_.get(), EVLOOP_NONBLOCK);
  EXPECT_EQ(attached, questions.size());
  EXPECT_EQ(streams->open(), questions.size());
  for (const auto& question : questions) {
    auto messages = call("GET", "/messages", {}, session,
                         {{"conversation_id", std::to_string(question["conversation_id"].get<int64_t>())}})["data"];
    ASSERT_EQ(messages.size(), 2u);  // the question and its reply, being generated
    EXPECT_EQ(messages[1]["from"], 2);
  }
  for (const auto& record : records) EXPECT_EQ(record.events, std::vector<std::string>{kRetryHint});
}

TEST_F(ReplyStreamTest, AReaderGoneBeforeItsStreamOpenedCostsNothing) {
  session = call("POST", "/user/login", {{"platform", "fingerprint"}, {"fingerprint", "gone"}})["data"]["token"];
  asked = call("POST", "/chatapi/text", {{"content", "hello"}}, session)["data"];
  EXPECT_EQ(call("GET", "/recharge/info", {}, session)["data"]["left_times"], 9);
  // Its connection closed before the end of the turn: the output cannot be made.
  EXPECT_FALSE(startStream(*streams, asked["token"], std::nullopt, [] { return nullptr; }));
  EXPECT_EQ(backend.live, nullptr);
  EXPECT_EQ(streams->open(), 0u);
  EXPECT_EQ(storedMessages().size(), 1u);  // the question only
  EXPECT_EQ(call("GET", "/recharge/info", {}, session)["data"]["left_times"], 10);
}
