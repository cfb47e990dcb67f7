#pragma once
// The service's API without sockets: the route table, authentication, charging, and the
// bookkeeping of reply streams. The HTTP glue hands it decoded requests and drives the streams.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_error.hpp"
#include "params.hpp"
#include "sms.hpp"
#include "store.hpp"

namespace corvina {

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // below the API base, e.g. "/user/info"
  QueryMap query;
  std::string authorization;
  std::string body;
};

struct ChatSettings {
  int64_t sessionLifetime = 30 * 86400;
  int64_t streamTokenLifetime = 60;
  int64_t smsCodeLifetime = 300;
  int64_t smsResendInterval = 60;
  int smsMaxAttempts = 5;
  size_t contextTurns = 20;
  size_t maxContentBytes = 32 * 1024;
};

// What a model backend is asked to continue.
struct GenerationRequest {
  std::string model;
  std::string system;       // the app prompt of a run, or empty
  std::vector<Turn> turns;  // oldest first, ending with the question
};

enum class Charge { Membership, FreeQuestion, Gpt4Tokens };

// One reply being generated, from the opening of its stream to its end.
struct ReplyJob {
  int64_t userId = 0;
  std::string model;
  int64_t conversationId = 0;  // 0 for an app run
  int64_t questionId = 0;      // message id of the question (chat only)
  int64_t replyId = 0;         // message id of the reply, or the run id
  bool isRun = false;
  std::string accid;
  int64_t createdAt = 0;
  Charge charge = Charge::Membership;
  GenerationRequest generation;
};

class ChatService {
public:
  ChatService(Store& store, ChatSettings settings, SmsSender* smsSender);

  // Answers one API call; never throws.
  ApiResponse handle(const ApiRequest& request);

  // Takes a stream token (single use). The reply row is created here, so events carry its id.
  std::optional<ReplyJob> openStream(const std::string& token);
  // The data of one StreamEvent carrying the whole reply so far.
  std::string eventData(const ReplyJob& job, const std::string& content) const;
  // Saves what has been generated so far (kept if the process dies mid-reply).
  void checkpoint(const ReplyJob& job, const std::string& content);
  // Stores the final reply and charges its tokens (inside the caller's transaction).
  void finish(const ReplyJob& job, const std::string& content);

  size_t pendingStreams() const { return pending_.size(); }

private:
  using Handler = std::function<nlohmann::json(const ApiRequest&)>;
  struct Route {
    std::string method;
    Handler handler;
  };
  struct PendingStream {
    int64_t userId;
    std::string model;
    int64_t conversationId;
    int64_t questionId;
    int64_t runId;
    Charge charge;
    std::string system;
    std::string content;
    int64_t expiresAt;
  };

  User authenticate(const ApiRequest& request);
  nlohmann::json login(const ApiRequest& request);
  nlohmann::json sendCaptcha(const ApiRequest& request);
  nlohmann::json ask(const ApiRequest& request, const std::string& defaultModel);
  nlohmann::json saveRole(const ApiRequest& request, bool create);
  Charge chargeQuestion(const User& user, const std::string& model);
  Conversation ownConversation(int64_t userId, int64_t id);
  Message ownMessage(int64_t userId, int64_t id);
  void purgeExpiredStreams();

  Store& store_;
  ChatSettings settings_;
  SmsSender* sms_;
  std::map<std::string, Route> routes_;
  std::unordered_map<std::string, PendingStream> pending_;
};

}  // namespace corvina
