#pragma once
// Billing: the balance kept on each account (free questions, membership time, gpt-4 tokens),
// recharge plans, paid orders and the token records of gpt-4 replies.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/common.hpp"
#include "storage/database.hpp"

namespace corvina {

struct RechargePlan {
  int64_t id = 0;
  std::string model;
  int64_t fee = 0;  // in fen
  int64_t days = 0;
  int64_t tokens = 0;
  std::string title;
  std::string intro;
  std::string tip;
  bool isSelected = false;
};

struct Order {
  std::string orderid;
  int64_t paidAt = 0;
  std::string model;
  int64_t fee = 0;
  int64_t tokens = 0;
  int64_t days = 0;
  int type = 0;
};

struct TokenRecord {
  int64_t createdAt = 0;
  std::string model;
  int64_t msgCount = 0;
  int64_t msgToken = 0;
  int64_t replyToken = 0;
  int64_t conversationId = 0;
};

class Billing {
public:
  Billing(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // False when no free question is left.
  bool takeFreeQuestion(Transaction& tx, int64_t userId);
  void refundFreeQuestion(Transaction& tx, int64_t userId);
  // Never below zero.
  void takeGpt4Tokens(Transaction& tx, int64_t userId, int64_t tokens);
  void addTokenRecord(Transaction& tx, int64_t userId, int64_t conversationId, const std::string& model,
                      int64_t msgCount, int64_t msgToken, int64_t replyToken);
  std::vector<TokenRecord> listTokenRecords(int64_t userId);

  std::vector<RechargePlan> listRechargePlans(const std::string& model);
  std::optional<RechargePlan> rechargePlan(int64_t id);
  // Records the paid order and credits the balance; returns the order number.
  std::string recordPayment(Transaction& tx, int64_t userId, const RechargePlan& plan, int type);
  std::vector<Order> listOrders(int64_t userId);

  // The payment stand-in's one-time payment ids, kept as hashes: an offer for a plan until
  // `expiresAt` (expired ones are forgotten on the way), and its taking, once, by whichever
  // instance the confirmation reaches: the account and plan, or nullopt when spent or expired.
  void addPaymentOffer(Transaction& tx, const std::string& payment, int64_t userId, int64_t planId, int64_t expiresAt);
  std::optional<std::pair<int64_t, int64_t>> takePaymentOffer(Transaction& tx, const std::string& payment);

private:
  Database& db_;
  Clock clock_;
};

}  // namespace corvina
