#pragma once
// The service's API without sockets: the route table, authentication, charging, and the
// bookkeeping of reply streams. The HTTP glue hands it decoded requests and drives the streams.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/error.hpp"
#include "api/params.hpp"
#include "models/backend.hpp"
#include "sms/quota.hpp"
#include "sms/sender.hpp"
#include "storage/store.hpp"

namespace corvina {

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // below the API base, e.g. "/user/info"
  QueryMap query;
  std::string authorization;
  std::string body;
  std::string clientAddress;  // the peer's IP address
};

struct ChatSettings {
  int64_t sessionLifetime = 30 * 86400;
  int64_t streamTokenLifetime = 60;
  int64_t smsCodeLifetime = 300;
  int64_t smsResendInterval = 60;
  int smsMaxAttempts = 5;
  size_t contextTurns = 20;
  size_t maxContentBytes = 32 * 1024;
  // The operator's download list when there is one (nullopt: the seeded list answers "/apps").
  std::function<std::optional<std::vector<ClientDownload>>()> downloadList;
  size_t maxListItems = 200;        // app lists answer the most recent this many
  size_t maxAppsPerAccount = 100;   // apps one account may create
  size_t maxStreamsPerAccount = 4;  // replies being generated at once for one account
  size_t maxStreams = 1024;         // and for everyone
  SmsQuotaSettings sms;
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
  std::optional<std::string> refusal;  // set when the stream caps refuse this reply
  bool counted = false;                // counts toward the stream caps until streamEnded
};

class ChatService {
public:
  ChatService(Store& store, ChatSettings settings, SmsSender* smsSender);

  // Answers one API call; never throws.
  using Reply = std::function<void(ApiResponse)>;
  // Answers one API call through `reply`, exactly once: at once, or (a code handed to an SMS
  // gateway) later on the event loop. Never throws.
  void handle(const ApiRequest& request, Reply reply);
  // The same for callers that need the answer at once; only for senders that answer at once
  // (development mode, tests).
  ApiResponse handle(const ApiRequest& request);

  // Takes a stream token (single use). The reply row is created here, so events carry its id.
  // A job that would exceed the stream caps comes back with `refusal` set: the caller ends it
  // at once (finish with no text returns its charge) and shows the refusal.
  std::optional<ReplyJob> openStream(const std::string& token);
  // The refusal text when one more reply for this account would exceed a stream cap.
  std::optional<std::string> streamRefusal(int64_t userId) const;
  // Every opened job is ended here exactly once, when its generation is over.
  void streamEnded(const ReplyJob& job);
  size_t openStreams() const { return streams_; }
  // The data of one StreamEvent carrying the whole reply so far.
  std::string eventData(const ReplyJob& job, const std::string& content) const;
  // The same in parts for a stream that sends many: every field but the content, written once,
  // then the content's escaped text (GrowingJsonText), then kEventEnd.
  std::string eventHead(const ReplyJob& job) const;
  static constexpr std::string_view kEventEnd = "\"}";
  // Saves what has been generated so far (kept if the process dies mid-reply).
  void checkpoint(Transaction& tx, const ReplyJob& job, const std::string& content);
  // Stores the final reply, its token record and its charge, which go together.
  void finish(Transaction& tx, const ReplyJob& job, const std::string& content);

  size_t pendingStreams() const { return pending_.size(); }

private:
  enum class Access { Open, SignedIn };
  // Open routes are handed an empty User (id 0).
  using Handler = nlohmann::json (ChatService::*)(const ApiRequest&, const User&);
  struct Route {
    const char* method;
    const char* path;
    Access access;
    Handler handler;
  };
  static const Route kRoutes[];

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
    std::string appName;
  };

  // Accounts.
  nlohmann::json login(const ApiRequest& request, const User&);
  nlohmann::json sendCaptcha(const ApiRequest& request, const User&);
  ApiResponse answer(const ApiRequest& request);
  // The one check every login code passes before any sender sees it: the per-address and hourly
  // caps. Throws a 429 envelope when a cap is reached; counts the code otherwise.
  void admitSms(const std::string& clientAddress);
  nlohmann::json userInfo(const ApiRequest&, const User& user);
  // Billing.
  nlohmann::json balance(const ApiRequest&, const User& user);
  nlohmann::json orders(const ApiRequest&, const User& user);
  nlohmann::json tokenRecords(const ApiRequest&, const User& user);
  nlohmann::json rechargePlans(const ApiRequest& request, const User&);
  nlohmann::json clientDownloads(const ApiRequest&, const User&);
  // Conversations and messages.
  nlohmann::json conversations(const ApiRequest&, const User& user);
  nlohmann::json deleteConversation(const ApiRequest& request, const User& user);
  nlohmann::json clearConversations(const ApiRequest& request, const User& user);
  nlohmann::json messages(const ApiRequest& request, const User& user);
  nlohmann::json deleteMessage(const ApiRequest& request, const User& user);
  nlohmann::json setCutStatus(const ApiRequest& request, const User& user);
  // Asking.
  nlohmann::json askGpt35(const ApiRequest& request, const User& user);
  nlohmann::json askGpt4(const ApiRequest& request, const User& user);
  nlohmann::json ask(const ApiRequest& request, const User& user, const std::string& defaultModel);
  // Roles.
  nlohmann::json roles(const ApiRequest& request, const User& user);
  nlohmann::json roleInfo(const ApiRequest& request, const User& user);
  nlohmann::json createRole(const ApiRequest& request, const User& user);
  nlohmann::json updateRole(const ApiRequest& request, const User& user);
  nlohmann::json favoriteRole(const ApiRequest& request, const User& user);

  User authenticate(const ApiRequest& request);
  Charge chargeQuestion(Transaction& tx, const User& user, const std::string& model);
  Conversation ownConversation(int64_t userId, int64_t id);
  Message ownMessage(int64_t userId, int64_t id);
  // The app `id` as `userId` may see it; any other is reported as missing.
  Role visibleRole(int64_t userId, int64_t id);
  void purgeExpiredStreams();

  Store& store_;
  ChatSettings settings_;
  SmsSender* sms_;
  // A code that sendCaptcha issued, for handle() to hand to the sender once the call succeeded.
  struct OutgoingCode {
    std::string phone;
    std::string code;
  };
  std::optional<OutgoingCode> outgoingCode_;
  std::unordered_map<std::string, PendingStream> pending_;
  std::deque<std::pair<int64_t, std::string>> pendingOrder_;  // (expiry, token), oldest first
  std::unordered_map<int64_t, size_t> streamsByUser_;
  size_t streams_ = 0;
  SmsQuota smsQuota_;
};

}  // namespace corvina
