/*
 * Keeps account balances and payments in SQL. Each change is a single UPDATE or INSERT inside the
 * caller's transaction, while lists and plan lookups read straight from the connection.
 * recordPayment writes the order and credits tokens or membership days in the same transaction.
 * Payment offers are stored hashed and taken with a single DELETE ... RETURNING, so only one taker
 * gets a given offer.
 */
#include "storage/billing.hpp"

#include "text/crypto.hpp"

namespace corvina {

bool Billing::takeFreeQuestion(Transaction& tx, int64_t userId) {
  // The condition left_times > 0 makes the check and the decrement one statement. At zero no row
  // changes and the result is false.
  tx.prepare("UPDATE users SET left_times = left_times - 1 WHERE id = ? AND left_times > 0").bind(1, userId).run();
  return tx.changes() == 1;
}

void Billing::refundFreeQuestion(Transaction& tx, int64_t userId) {
  // Adds one unconditionally, with no check against any upper bound.
  tx.prepare("UPDATE users SET left_times = left_times + 1 WHERE id = ?").bind(1, userId).run();
}

void Billing::takeGpt4Tokens(Transaction& tx, int64_t userId, int64_t tokens) {
  // With 100 left, taking 130 or 100 leaves 0, and taking 40 leaves 60.
  tx.prepare(
        "UPDATE users SET gpt4_left_tokens = CASE WHEN gpt4_left_tokens > ? THEN gpt4_left_tokens - ? ELSE 0 END "
        "WHERE id = ?")
      .bindAll(tokens, tokens, userId)
      .run();
}

void Billing::addTokenRecord(Transaction& tx, int64_t userId, int64_t conversationId, const std::string& model,
                             int64_t msgCount, int64_t msgToken, int64_t replyToken) {
  tx.prepare(
        "INSERT INTO token_records (user_id, conversation_id, model, msg_count, msg_token, reply_token, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bindAll(userId, conversationId, model, msgCount, msgToken, replyToken, clock_())
      .run();
}

// Newest first, by row id.
std::vector<TokenRecord> Billing::listTokenRecords(int64_t userId) {
  std::vector<TokenRecord> list;
  auto& s = db_.prepare(
      "SELECT created_at, model, msg_count, msg_token, reply_token, conversation_id FROM token_records "
      "WHERE user_id = ? ORDER BY id DESC");
  s.bind(1, userId);
  while (s.step()) list.push_back({s.integer(0), s.text(1), s.integer(2), s.integer(3), s.integer(4), s.integer(5)});
  return list;
}

namespace {

const char* kPlanColumns = "id, model, fee, days, tokens, title, intro, tip, is_selected";

// The indexes follow kPlanColumns and the field order of RechargePlan. Any nonzero is_selected
// counts as selected.
RechargePlan readPlan(Statement& s) {
  return {s.integer(0), s.text(1), s.integer(2), s.integer(3),     s.integer(4),
          s.text(5),    s.text(6), s.text(7),    s.integer(8) != 0};
}

}  // namespace

// Plans of one model, ordered by sort, with id breaking ties.
std::vector<RechargePlan> Billing::listRechargePlans(const std::string& model) {
  std::vector<RechargePlan> list;
  auto& s =
      db_.prepare(std::string("SELECT ") + kPlanColumns + " FROM recharge_cases WHERE model = ? ORDER BY sort, id");
  s.bind(1, model);
  while (s.step()) list.push_back(readPlan(s));
  return list;
}

std::optional<RechargePlan> Billing::rechargePlan(int64_t id) {
  auto& s = db_.prepare(std::string("SELECT ") + kPlanColumns + " FROM recharge_cases WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  RechargePlan p = readPlan(s);
  s.reset();
  return p;
}

std::string Billing::recordPayment(Transaction& tx, int64_t userId, const RechargePlan& plan, int type) {
  const int64_t t = clock_();
  // The order number is the second count followed by eight random digits. For example, 1000 and
  // 12345678 give 100012345678.
  std::string orderid = std::to_string(t) + randomDigits(8);
  tx.prepare(
        "INSERT INTO orders (orderid, user_id, case_id, model, fee, tokens, days, type, paied_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(orderid, userId, plan.id, plan.model, plan.fee, plan.tokens, plan.days, type, t)
      .run();
  // Only the parts of the plan that are above zero are credited.
  if (plan.tokens > 0) {
    tx.prepare("UPDATE users SET gpt4_left_tokens = gpt4_left_tokens + ? WHERE id = ?")
        .bindAll(plan.tokens, userId)
        .run();
  }
  // The plan's days are added to gpt4_expire_time for the gpt-4 model and to expire_time for every
  // other model. With 30 days the addition is 2592000 seconds. It is added to the current end if
  // that is after now, otherwise to now.
  if (plan.days > 0) {
    // Days add up: a running membership is extended from its end, an ended one starts now.
    const std::string column = plan.model == kModelGpt4 ? "gpt4_expire_time" : "expire_time";
    // The column name spliced into the SQL is always one of the two fixed names above.
    tx.prepare("UPDATE users SET " + column + " = CASE WHEN " + column + " > ? THEN " + column + " ELSE ? END + ? " +
               "WHERE id = ?")
        .bindAll(t, t, plan.days * kDay, userId)
        .run();
  }
  return orderid;
}

std::vector<Order> Billing::listOrders(int64_t userId) {
  std::vector<Order> list;
  auto& s = db_.prepare(
      "SELECT orderid, paied_at, model, fee, tokens, days, type FROM orders WHERE user_id = ? ORDER BY id DESC");
  s.bind(1, userId);
  // Newest first, and the type column is narrowed to int.
  while (s.step()) {
    list.push_back(
        {s.text(0), s.integer(1), s.text(2), s.integer(3), s.integer(4), s.integer(5), static_cast<int>(s.integer(6))});
  }
  return list;
}

void Billing::addPaymentOffer(Transaction& tx, const std::string& payment, int64_t userId, int64_t planId,
                              int64_t expiresAt) {
  // Expired offers are purged each time a new one is added.
  tx.prepare("DELETE FROM payment_offers WHERE expires_at <= ?").bind(1, clock_()).run();
  tx.prepare("INSERT INTO payment_offers (payment_hash, user_id, plan_id, expires_at) VALUES (?, ?, ?, ?)")
      .bindAll(sha256Hex(payment), userId, planId, expiresAt)
      .run();
}

std::optional<std::pair<int64_t, int64_t>> Billing::takePaymentOffer(Transaction& tx, const std::string& payment) {
  // Deleting with RETURNING takes the offer in one statement. Of two concurrent takers only one
  // gets the row. An expired offer is neither returned nor removed here.
  auto& s = tx.prepare(
      "DELETE FROM payment_offers WHERE payment_hash = ? AND expires_at > ? RETURNING user_id, plan_id, expires_at");
  s.bindAll(sha256Hex(payment), clock_());
  if (!s.step()) return std::nullopt;
  std::pair<int64_t, int64_t> offer{s.integer(0), s.integer(1)};
  s.reset();
  return offer;
}

}  // namespace corvina
