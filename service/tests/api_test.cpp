/*
 * Drives the API router end to end against a temporary store, a reply book and a recording SMS
 * sender, with no network. Each test logs in by fingerprint and calls routes through
 * ApiTest::call. It then opens the returned stream token on a ReplyBook and checkpoints or
 * finishes the reply inside stored transactions, checking what later API calls see. The shared
 * clock t.now is moved forward to reach the expiry of stream tokens, leases, memberships and
 * sessions. Two ReplyBook objects on one store act as two service instances competing for reply
 * places.
 */
#include "api/router.hpp"

#include <gtest/gtest.h>

#include "streams/reply_book.hpp"
#include "test_support.hpp"
#include "text/json_text.hpp"

using namespace corvina;
using corvina::testing::TempStore;
using nlohmann::json;

namespace {

// Answers every send at once by calling done with an empty value, keeping the phone and code so a
// test can read back the captcha the router generated.
class RecordingSms : public SmsSender {
public:
  void send(const std::string& phone, const std::string& code, Done done) override {
    last = {phone, code};
    done({});
  }
  std::pair<std::string, std::string> last;
};

class ApiTest : public ::testing::Test {
protected:
  // Builds the request as the server would see it: a non-empty token becomes a Bearer
  // Authorization value, and the body is serialized to text so the router parses it itself; only
  // the response body is returned.
  json call(const std::string& method, const std::string& path, const json& body = json::object(),
            const std::string& token = "", QueryMap query = {}) {
    ApiRequest request{method, path, std::move(query), token.empty() ? "" : "Bearer " + token, body.dump()};
    return router.handle(request).body;
  }
  // Runs a storing step in its own transaction, as the reply streams do.
  template <typename Work>
  void stored(Work work) {
    auto tx = t.store->begin();
    work(tx);
    tx.commit();
  }
  void pay(int64_t uid, const RechargePlan& plan) {
    stored([&](Transaction& tx) { t.store->billing.recordPayment(tx, uid, plan, 1); });
  }
  std::string login(const std::string& fingerprint) {
    // The conversion of data.token to std::string throws if the login failed and no token string
    // is there, so a failed login stops the test rather than passing an empty token on.
    return call("POST", "/user/login", {{"platform", "fingerprint"}, {"fingerprint", fingerprint}})["data"]["token"];
  }

  TempStore t;
  RecordingSms sms;
  // Declared after t, and members initialize in declaration order, so *t.store already exists when
  // replies and router bind to it; moving t below them would bind them to a store not yet created.
  ReplyBook replies{*t.store, StreamSettings{}};
  Router router{*t.store, replies, ApiSettings{}, &sms};
};

}  // namespace

TEST_F(ApiTest, AStreamTokenOpensOneReplyAndIsSpentByIt) {
  auto token = login("fp");
  auto asked = call("POST", "/chatapi/text", {{"content", "hello"}, {"model", "gpt-3.5-turbo"}}, token);
  ASSERT_EQ(asked["code"], 0);
  std::string streamToken = asked["data"]["token"];
  auto job = replies.open(streamToken);
  ASSERT_TRUE(job.has_value());
  // A stream token is single use: a second open with the same token finds nothing.
  EXPECT_FALSE(replies.open(streamToken).has_value());
  EXPECT_EQ(job->generation.turns.size(), 1u);
  EXPECT_EQ(job->generation.turns[0].content, "hello");

  // eventData builds a whole event for one content value, whose fields tie it to the reply, the
  // conversation and the model.
  auto event = json::parse(replies.eventData(*job, "partial"));
  EXPECT_EQ(event["message_id"], job->replyId);
  EXPECT_EQ(event["conversation_id"], asked["data"]["conversation_id"]);
  EXPECT_EQ(event["content"], "partial");
  EXPECT_EQ(event["model"], "gpt-3.5-turbo");
  EXPECT_TRUE(event["accid"].is_string());
  // A stream writes the same event in parts: the fixed fields once, then the escaped content.
  GrowingJsonText content;
  content.update("par\"t\n");
  // head plus tail of the growing text is the escaped content, so wrapping it between eventHead
  // and kEventEnd must parse to the same JSON as eventData.
  EXPECT_EQ(json::parse(replies.eventHead(*job) + content.head() + content.tail() + std::string(ReplyBook::kEventEnd)),
            json::parse(replies.eventData(*job, "par\"t\n")));

  // A checkpoint makes partial text visible at once; index 1 is the reply because index 0 is the
  // question.
  stored([&](Transaction& tx) { replies.checkpoint(tx, *job, "part"); });
  auto messages = call("GET", "/messages", {}, token, {{"conversation_id", std::to_string(job->conversationId)}});
  EXPECT_EQ(messages["data"][1]["content"], "part");
  stored([&](Transaction& tx) { replies.finish(tx, *job, "the whole reply"); });
  messages = call("GET", "/messages", {}, token, {{"conversation_id", std::to_string(job->conversationId)}});
  EXPECT_EQ(messages["data"][1]["content"], "the whole reply");
  EXPECT_EQ(messages["data"][1]["tokens"], 0);  // free questions cost no tokens
}

TEST_F(ApiTest, AReplyWithNothingGeneratedIsNeitherKeptNorCharged) {
  auto token = login("fp");
  auto asked = call("POST", "/chatapi/text", {{"content", "hello"}}, token);
  // The ask is counted when the question is accepted, before any reply exists: ten becomes nine.
  EXPECT_EQ(call("GET", "/recharge/info", {}, token)["data"]["left_times"], 9);
  auto job = replies.open(asked["data"]["token"]);
  ASSERT_TRUE(job);
  stored([&](Transaction& tx) { replies.finish(tx, *job, ""); });
  auto messages =
      call("GET", "/messages", {}, token, {{"conversation_id", std::to_string(job->conversationId)}})["data"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["from"], 1);
  // Finishing with empty text drops the reply message and gives the ask back, so 9 becomes 10
  // again.
  EXPECT_EQ(call("GET", "/recharge/info", {}, token)["data"]["left_times"], 10);
}

TEST_F(ApiTest, StreamTokensExpireAfterAMinute) {
  auto token = login("fp");
  std::string streamToken = call("POST", "/chatapi/text", {{"content", "x"}}, token)["data"]["token"];
  // Exactly 60 seconds after asking, the token no longer opens.
  t.now += 60;
  EXPECT_FALSE(replies.open(streamToken).has_value());
}

TEST_F(ApiTest, APlaceUnderTheCapsIsHeldByItsLeaseAndFreedWhenTheLeaseRunsOut) {
  // One place per account, taken by a reply of another instance (another book on the database).
  ReplyBook other{*t.store, StreamSettings{60, 20, 1, 1024, 10}};
  ReplyBook here{*t.store, StreamSettings{60, 20, 1, 1024, 10}};
  auto token = login("fp");
  // Each ask returns a fresh stream token for the same account.
  auto ask = [&] {
    return call("POST", "/chatapi/text", {{"content", "x"}}, token)["data"]["token"].get<std::string>();
  };
  const std::string first = ask();
  const std::string second = ask();
  auto held = other.open(first);
  ASSERT_TRUE(held && !held->refusal);
  auto refused = here.open(second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->refusal, "同时进行的回复过多，请等当前回复结束后再提问");
  // refusal checks the caps for an account without opening anything, and it sees the place held
  // through the other book.
  EXPECT_TRUE(here.refusal(held->userId));
  // The other instance renews its lease while it lives...
  t.now += 8;
  // other renews its lease at 8 s, so the check at 16 s still finds the place held; with no later
  // renewal the place is free at 19 s.
  other.maintain(true);
  t.now += 8;
  EXPECT_TRUE(here.refusal(held->userId));
  // ...and once it stops, its place frees itself when the lease runs out.
  t.now += 3;
  EXPECT_FALSE(here.refusal(held->userId));
  auto taken = here.open(ask());
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->refusal);
}

TEST_F(ApiTest, TheOnlyInstanceCountsItsOwnRepliesUnderTheCapsUntilTheirStreamsAreGone) {
  ReplyBook sole{*t.store, StreamSettings{60, 20, 1, 2, 10, true}};
  auto tokenA = login("a");
  auto tokenB = login("b");
  auto tokenC = login("c");
  auto ask = [&](const std::string& token) {
    return call("POST", "/chatapi/text", {{"content", "x"}}, token)["data"]["token"].get<std::string>();
  };
  const std::string a1 = ask(tokenA), a2 = ask(tokenA), b1 = ask(tokenB), c1 = ask(tokenC);
  auto held = sole.open(a1);
  ASSERT_TRUE(held && !held->refusal);
  // One per account, two in all; a refused reply holds no place.
  auto overAccount = sole.open(a2);
  ASSERT_TRUE(overAccount);
  EXPECT_EQ(overAccount->refusal, "同时进行的回复过多，请等当前回复结束后再提问");
  EXPECT_EQ(sole.refusal(held->userId), "同时进行的回复过多，请等当前回复结束后再提问");
  auto other = sole.open(b1);
  ASSERT_TRUE(other && !other->refusal);
  auto overAll = sole.open(c1);
  ASSERT_TRUE(overAll);
  EXPECT_EQ(overAll->refusal, "服务繁忙，请稍后再试");
  // A reply's place frees when its stream is gone, once.
  sole.ended(*held);
  sole.ended(*held);
  EXPECT_FALSE(sole.refusal(held->userId));
  auto again = sole.open(ask(tokenA));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->refusal);
  // After a1 ends, b1 and the new ask by A fill both places, so C is still refused for the overall
  // cap; a double free would have let C through here.
  EXPECT_EQ(sole.refusal(overAll->userId), "服务繁忙，请稍后再试");
}

TEST_F(ApiTest, Gpt4TokensAreChargedWhenTheReplyEnds) {
  auto token = login("fp");
  auto uid = call("GET", "/user/info", {}, token)["data"]["uid"].get<int64_t>();
  // The plan's 1000 is the GPT-4 token balance checked after the reply ends.
  pay(uid, {4, kModelGpt4, 2000, 0, 1000, "x"});
  std::string streamToken = call("POST", "/chatweb/text", {{"content", "abcdefgh"}}, token)["data"]["token"];
  auto job = replies.open(streamToken);
  ASSERT_TRUE(job);
  // The request names no model, yet with a GPT-4 balance the reply uses gpt-4 and is charged in
  // tokens.
  EXPECT_EQ(job->model, "gpt-4");
  EXPECT_EQ(job->charge, Charge::Gpt4Tokens);
  stored([&](Transaction& tx) { replies.finish(tx, *job, "你好你好"); });  // 4 reply tokens; the question is 2
  // The charge is question plus reply: 2 + 4 = 6 tokens.
  EXPECT_EQ(call("GET", "/recharge/info", {}, token)["data"]["gpt4_left_tokens"], 1000 - 6);
  auto records = call("GET", "/recharge/token-records", {}, token)["data"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg_token"], 2);
  EXPECT_EQ(records[0]["reply_token"], 4);
  EXPECT_EQ(records[0]["msg_count"], 1);
}

TEST_F(ApiTest, AMembershipMakesQuestionsFree) {
  auto token = login("fp");
  auto uid = call("GET", "/user/info", {}, token)["data"]["uid"].get<int64_t>();
  pay(uid, {1, kModelGpt35, 1990, 30, 0, "x"});
  // After paying, twelve asks, more than the ten free ones, all succeed and left_times stays 10.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(call("POST", "/chatapi/text", {{"content", "x"}}, token)["code"], 0);
  EXPECT_EQ(call("GET", "/recharge/info", {}, token)["data"]["left_times"], 10);
  // 31 days passes the plan's 30, so questions count again: ten more asks use the free ones and
  // the eleventh gets 402.
  t.now += 31 * 86400;
  token = login("fp");  // the session ran out with the membership
  for (int i = 0; i < 10; ++i) call("POST", "/chatapi/text", {{"content", "x"}}, token);
  EXPECT_EQ(call("POST", "/chatapi/text", {{"content", "x"}}, token)["code"], 402);
}

TEST_F(ApiTest, PhoneLoginBindsOnlyTheCallersOwnAnonymousAccount) {
  auto anonToken = login("fp");
  auto anon = call("GET", "/user/info", {}, anonToken)["data"];
  call("POST", "/chatapi/text", {{"content", "mine"}}, anonToken);
  ASSERT_EQ(call("POST", "/sms/send-captcha", {{"phone", "13800001111"}})["code"], 0);
  EXPECT_EQ(sms.last.first, "13800001111");
  // bind_openid names the anonymous account behind the same bearer token, so the phone account
  // ends up with its one conversation.
  auto phoneLogin = call(
      "POST", "/user/login",
      {{"platform", "phone"}, {"phone", "13800001111"}, {"captcha", sms.last.second}, {"bind_openid", anon["openid"]}},
      anonToken);
  ASSERT_EQ(phoneLogin["code"], 0) << phoneLogin.dump();
  std::string phoneToken = phoneLogin["data"]["token"];
  EXPECT_EQ(call("GET", "/conversations", {}, phoneToken)["data"].size(), 1u);
  EXPECT_EQ(call("GET", "/user/info", {}, phoneToken)["data"]["phone"], "13800001111");
}

TEST_F(ApiTest, NeverThrowsOnHostileInput) {
  auto token = login("fp");
  // Empty, cut short, wrong top-level type, null, an object where text is wanted, a lone surrogate
  // escape, a byte that is not UTF-8, and a number too large for a double.
  const std::vector<std::string> bodies = {"",
                                           "{",
                                           "[]",
                                           "null",
                                           "{\"content\": {\"a\": 1}}",
                                           "{\"content\": \"\\ud800\"}",
                                           std::string("{\"content\": \"\xff\"}"),
                                           "{\"content\": \"x\", \"roid\": 1e400}"};
  for (const auto& path : {"/chatapi/text", "/user/login", "/role/create", "/conversation/delete", "/role/favorite"}) {
    for (const auto& body : bodies) {
      ApiRequest request{"POST", path, {}, "Bearer " + token, body};
      auto response = router.handle(request);
      // Every answer, even an error, must carry a code and a text message.
      EXPECT_TRUE(response.body.contains("code")) << path << " " << body;
      EXPECT_TRUE(response.body["message"].is_string());
    }
  }
}
