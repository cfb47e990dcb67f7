#pragma once
// Asking: a question (in a conversation, or an app's run) is charged and stored, and its reply
// waits for its stream under a single-use token.
#include <nlohmann/json.hpp>

#include "api/call.hpp"
#include "streams/reply_book.hpp"

namespace corvina {

class AskingHandlers {
public:
  AskingHandlers(Store& store, ReplyBook& replies, const ApiSettings& settings)
      : store_(store), replies_(replies), settings_(settings) {}

  nlohmann::json askGpt35(ApiCall& call);
  nlohmann::json askGpt4(ApiCall& call);

private:
  nlohmann::json ask(ApiCall& call, const std::string& defaultModel);
  Charge chargeQuestion(Transaction& tx, const User& user, const std::string& model);

  Store& store_;
  ReplyBook& replies_;
  const ApiSettings& settings_;
};

}  // namespace corvina
