// Sending login codes: the gateway's body template, its settings, and the answer that waits for
// the sender. The gateway itself is exercised over real HTTP in e2e/service/sms-gateway.test.ts.
#include <gtest/gtest.h>

#include <map>

#include "api/router.hpp"
#include "program/config.hpp"
#include "sms/body.hpp"
#include "test_support.hpp"

using namespace corvina;
using nlohmann::json;

// Placeholders are replaced inside string values wherever they sit, including arrays and nested
// objects, and may repeat within one string. Numbers, booleans and keys pass through unchanged.
TEST(SmsBody, FillsPhoneAndCodeInsideTheTemplatesStringsOnly) {
  struct Case {
    const char* name;
    std::string templateText;
    json expected;
  };
  const Case cases[] = {
      {"default", kDefaultSmsBodyTemplate, {{"phone", "13800001111"}, {"code", "123456"}}},
      {"nested, mixed text and other types",
       R"({"to":["+86{phone}"],"params":{"text":"验证码 {code}，{code} 5 分钟内有效"},"sign":"Corvina","n":1,"f":false})",
       {{"to", {"+8613800001111"}},
        {"params", {{"text", "验证码 123456，123456 5 分钟内有效"}}},
        {"sign", "Corvina"},
        {"n", 1},
        {"f", false}}},
      {"keys are left as written", R"({"{phone}":"{code}"})", {{"{phone}", "123456"}}},
  };
  for (const auto& c : cases) {
    // Parsing and filling are separate steps: the template is parsed on its own, then filled with
    // a phone and a code.
    auto body = fillSmsBody(parseSmsBodyTemplate(c.templateText), "13800001111", "123456");
    EXPECT_EQ(json::parse(body), c.expected) << c.name;
  }
}

TEST(SmsBody, AValueCannotBreakOutOfItsString) {
  // The phone value holds a quote and a {code} placeholder. The result shows the quote is escaped
  // as string content and the inserted placeholder is left as text, so substituted values are not
  // scanned again. Only the template's own {code} becomes 99.
  auto body = fillSmsBody(parseSmsBodyTemplate(R"({"text":"{phone}:{code}"})"), R"(1","x":"{code})", "99");
  EXPECT_EQ(json::parse(body), (json{{"text", "1\",\"x\":\"{code}:99"}}));
}

TEST(SmsBody, RefusesTemplatesThatCannotCarryTheCode) {
  // A template must be a JSON object with {code} inside a string value. Empty text, non-JSON, an
  // array, a bare string, an object with only {phone}, and one whose code is a number are all
  // refused.
  for (const char* text : {"", "not json", "[\"{code}\"]", "\"{code}\"", R"({"phone":"{phone}"})", R"({"code":123})"}) {
    EXPECT_THROW(parseSmsBodyTemplate(text), std::invalid_argument) << text;
  }
}

TEST(SmsBody, MasksTheMiddleOfAPhoneNumber) {
  EXPECT_EQ(maskedPhone("13800001111"), "138****1111");
  // A number too short to keep its ends becomes asterisks of the same length.
  EXPECT_EQ(maskedPhone("123"), "***");
}

namespace {
// Parses arguments against a fake environment lookup over the map; HOME is added as /home/u unless
// the map already has it.
ServiceConfig parse(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  env.emplace("HOME", "/home/u");
  return parseConfig(args,
                     [&](const char* name) -> std::optional<std::string> {
                       auto it = env.find(name);
                       if (it == env.end()) return std::nullopt;
                       return it->second;
                     },
                     {8420, ""});
}
}  // namespace

// Flags set the address, header name, body template and timeout, while the secret comes from the
// environment variable.
TEST(SmsGatewayConfig, TakesTheAddressTemplateHeaderAndSecret) {
  auto c = parse({"--sms-gateway-url", "https://sms.example/send", "--sms-gateway-header", "X-Api-Key",
                  "--sms-gateway-body", R"({"m":"{phone}","c":"{code}"})", "--sms-gateway-timeout-ms", "2500"},
                 {{"CORVINA_SMS_GATEWAY_SECRET", "s3cret"}});
  EXPECT_EQ(c.smsGatewayUrl, "https://sms.example/send");
  EXPECT_EQ(c.smsGatewayHeader, "X-Api-Key");
  EXPECT_EQ(c.smsGatewaySecret, "s3cret");
  EXPECT_EQ(c.smsGatewayTimeoutMs, 2500);
  // An address alone is accepted, and a secret file may supply the secret in place of the
  // environment variable.
  EXPECT_NO_THROW(parse({"--sms-gateway-url", "http://127.0.0.1:9/x"}));
  EXPECT_NO_THROW(parse({"--sms-gateway-url", "http://h/x", "--sms-gateway-header", "Authorization",
                         "--sms-gateway-secret-file", "/run/secrets/sms"}));
}

TEST(SmsGatewayConfig, RefusesIncompleteOrUnsafeSettingsAtStart) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Refused cases: header and secret with no address; a non-HTTP scheme; a body without {code}; a
  // header name with a colon; a header with no secret; a secret with no header; a secret holding a
  // line break and another header; a zero timeout.
  const Case cases[] = {
      {{"--sms-gateway-header", "X-Key"}, {{"CORVINA_SMS_GATEWAY_SECRET", "s"}}},  // no address
      {{"--sms-gateway-url", "ftp://h/x"}, {}},
      {{"--sms-gateway-url", "http://h/x", "--sms-gateway-body", R"({"phone":"{phone}"})"}, {}},
      {{"--sms-gateway-url", "http://h/x", "--sms-gateway-header", "X-Key: injected"},
       {{"CORVINA_SMS_GATEWAY_SECRET", "s"}}},
      {{"--sms-gateway-url", "http://h/x", "--sms-gateway-header", "X-Key"}, {}},    // no secret
      {{"--sms-gateway-url", "http://h/x"}, {{"CORVINA_SMS_GATEWAY_SECRET", "s"}}},  // secret, no header
      {{"--sms-gateway-url", "http://h/x", "--sms-gateway-header", "X-Key"},
       {{"CORVINA_SMS_GATEWAY_SECRET", "s\r\nX-Other: 1"}}},
      {{"--sms-gateway-url", "http://h/x", "--sms-gateway-timeout-ms", "0"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parse(c.args, c.env), std::invalid_argument) << ::testing::PrintToString(c.args);
  }
}

TEST(SmsGatewayConfig, TheSecretHasNoFlag) {
  // The secret may come from a file or the environment variable, but a --sms-gateway-secret flag
  // is rejected.
  EXPECT_THROW(parse({"--sms-gateway-secret", "s"}), std::invalid_argument);
}

namespace {

// A sender that answers when the test says so, as the gateway does from its worker thread.
class DeferredSms : public SmsSender {
public:
  // Records the phone and code and keeps the callback without calling it, so the request stays
  // unanswered until answer runs.
  void send(const std::string& phone, const std::string& code, Done done) override {
    sent.emplace_back(phone, code);
    pending.push_back(std::move(done));
  }
  // Completes the oldest pending send. An empty string reports success and any other text is the
  // failure reason. It must only be called while a send is pending.
  void answer(const std::string& failure) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(failure);
  }
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<Done> pending;
};

class SmsAnswerTest : public ::testing::Test {
protected:
  // The callback appends to a shared vector that all also keeps, so answers arriving after the
  // sender calls back are still recorded. The returned copy holds only the answers given before
  // handle returned.
  std::vector<ApiResponse> sendCode(const std::string& phone) {
    ApiRequest request{"POST", "/sms/send-captcha", {}, "", json{{"phone", phone}}.dump()};
    auto answers = std::make_shared<std::vector<ApiResponse>>();
    router.handle(request, [answers](ApiResponse r) { answers->push_back(std::move(r)); });
    all.push_back(answers);
    return *answers;
  }
  corvina::testing::TempStore t;
  DeferredSms sms;
  ReplyBook replies{*t.store, StreamSettings{}};
  Router router{*t.store, replies, ApiSettings{}, &sms};
  // Keeps each request's answer vector alive in call order, so tests can read late answers by
  // index.
  std::vector<std::shared_ptr<std::vector<ApiResponse>>> all;
};

}  // namespace

TEST_F(SmsAnswerTest, TheCallerHearsOfSuccessOnlyWhenTheSenderHasTakenTheCode) {
  // No answer yet: the route waits for the sender's callback before replying.
  EXPECT_TRUE(sendCode("13800001111").empty());
  ASSERT_EQ(sms.sent.size(), 1u);
  EXPECT_EQ(sms.sent[0].first, "13800001111");
  // The generated code is six characters long.
  EXPECT_EQ(sms.sent[0].second.size(), 6u);
  sms.answer({});
  ASSERT_EQ(all[0]->size(), 1u);
  EXPECT_EQ((*all[0])[0].body["code"], 0);
  // A successful send reports the code's lifetime as 300 in expires_in.
  EXPECT_EQ((*all[0])[0].body["data"]["expires_in"], 300);
}

TEST_F(SmsAnswerTest, AGatewayFailureIsAClearErrorAndTheCodeStillCountsForTheInterval) {
  sendCode("13800001111");
  sms.answer("HTTP 500");
  ASSERT_EQ(all[0]->size(), 1u);
  const auto& failed = (*all[0])[0];
  // A gateway failure uses 503 as both the HTTP status and the body code, unlike NoQuota, which
  // keeps status 200.
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body["code"], 503);
  EXPECT_EQ(failed.body["message"], "短信发送失败，请稍后再试");
  EXPECT_FALSE(failed.body.contains("data"));
  // The failed attempt still counts: a gateway in trouble is not hammered by retries.
  auto again = sendCode("13800001111");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].body["code"], 429);
  EXPECT_EQ(sms.sent.size(), 1u);
}

TEST_F(SmsAnswerTest, RefusedCallsNeverReachTheSender) {
  // A five-digit phone fails validation with 400 before anything is sent.
  auto refused = sendCode("12345");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].body["code"], 400);
  EXPECT_TRUE(sms.sent.empty());
}

TEST_F(SmsAnswerTest, OtherCallsAreAnsweredAtOnceWhileACodeIsOnItsWay) {
  sendCode("13800001111");
  ApiRequest login{"POST", "/user/login", {}, "", json{{"platform", "fingerprint"}, {"fingerprint", "fp"}}.dump()};
  // The login is answered synchronously while the SMS answer is still pending, so an outstanding
  // send does not hold up other requests.
  EXPECT_EQ(router.handle(login).body["code"], 0);
  sms.answer({});
  // The delayed success then arrives in the first request's answer vector.
  EXPECT_EQ((*all[0])[0].body["code"], 0);
}
