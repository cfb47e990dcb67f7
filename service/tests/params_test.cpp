/*
 * Checks the request-body helpers: parsing a body into a JSON object, reading id and string fields
 * with validation, and wrapping results in the response envelope. Each refusal is observed through
 * kindOf, which runs a call and reports the ErrorKind of the ApiError it throws.
 */
#include "api/params.hpp"

#include <gtest/gtest.h>

#include "api/error.hpp"

using namespace corvina;
using nlohmann::json;

namespace {
// A call that returns without throwing is recorded as a test failure and reported as Internal, so
// the caller's comparison fails as well unless it expected Internal.
ErrorKind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ApiError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ApiError";
  return ErrorKind::Internal;
}
}  // namespace

TEST(ParseJsonBody, EmptyBodyIsAnEmptyObjectAndNonObjectsAreRefused) {
  EXPECT_EQ(parseJsonBody(""), json::object());
  EXPECT_EQ(parseJsonBody("  \n"), json::object());
  // JSON that is not an object, truncated or malformed JSON, and a lone invalid byte all surface
  // as BadRequest rather than as a parser exception.
  for (const char* bad : {"[1]", "\"x\"", "3", "null", "{", "{\"a\":}", "\xff"}) {
    EXPECT_EQ(kindOf([&] { parseJsonBody(bad); }), ErrorKind::BadRequest) << bad;
  }
}

TEST(Ids, AcceptNumbersAndDigitTextsOnly) {
  auto body = json::parse(R"({"n": 15, "t": "15", "f": 15.0, "e": "", "z": null, "neg": -1, "zero": 0,
                              "frac": 1.5, "word": "15a", "obj": {}, "huge": "99999999999999999999"})");
  EXPECT_EQ(requiredId(body, "n"), 15);
  EXPECT_EQ(requiredId(body, "t"), 15);
  // 15.0 is accepted because its value is whole; 1.5 is refused below.
  EXPECT_EQ(requiredId(body, "f"), 15);
  // An empty string and null read as no id, the same as a missing key.
  EXPECT_EQ(optionalId(body, "e"), std::nullopt);
  EXPECT_EQ(optionalId(body, "z"), std::nullopt);
  EXPECT_EQ(optionalId(body, "absent"), std::nullopt);
  // Ids must be positive whole numbers. Negative, zero, fractional, non-digit, object and 20-digit
  // values (the last too large for a 64-bit integer) are refused, as is a missing key when the id
  // is required.
  for (const char* bad : {"neg", "zero", "frac", "word", "obj", "huge", "absent"}) {
    EXPECT_EQ(kindOf([&] { requiredId(body, bad); }), ErrorKind::BadRequest) << bad;
  }
}

TEST(Strings, CheckTypeEmptinessAndLength) {
  auto body = json::parse(R"({"s": "abc", "empty": "", "num": 3, "list": ["a"]})");
  // The third argument is an inclusive maximum length: 3 accepts "abc" and 2 refuses it.
  EXPECT_EQ(requiredString(body, "s", 3), "abc");
  EXPECT_EQ(kindOf([&] { requiredString(body, "s", 2); }), ErrorKind::BadRequest);
  EXPECT_EQ(kindOf([&] { requiredString(body, "empty", 10); }), ErrorKind::BadRequest);
  // Only the required reader refuses an empty string; the optional one returns it, but it still
  // refuses values that are not strings.
  EXPECT_EQ(optionalString(body, "empty", 10), "");
  EXPECT_EQ(kindOf([&] { optionalString(body, "num", 10); }), ErrorKind::BadRequest);
  EXPECT_EQ(kindOf([&] { optionalString(body, "list", 10); }), ErrorKind::BadRequest);
}

TEST(Envelope, MapsEveryFailureToACodeAndAStatus) {
  auto r = failureEnvelope(ApiError(ErrorKind::NoQuota, "无可用额度，请先充值~"));
  // A NoQuota failure goes out with HTTP 200, its kind carried only by the body code 402, while
  // BadRequest uses status 400; failure bodies never hold a data key.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json({{"code", 402}, {"message", "无可用额度，请先充值~"}}));
  EXPECT_FALSE(r.body.contains("data"));
  EXPECT_EQ(failureEnvelope(badRequest("x")).status, 400);
  EXPECT_EQ(failureEnvelope(ApiError(ErrorKind::Unauthenticated, "x")).body["code"], 401);
  auto ok = successEnvelope(json::array());
  EXPECT_EQ(ok.body, json({{"code", 0}, {"message", "ok"}, {"data", json::array()}}));
}
