#include "api/billing.hpp"

#include "api/records.hpp"
#include "text/crypto.hpp"

namespace corvina {

using nlohmann::json;

namespace {

constexpr int64_t kPaymentLifetime = 900;

}  // namespace

json BillingHandlers::balance(ApiCall& call) { return balanceRecord(call.user, store_.now()); }

json BillingHandlers::orders(ApiCall& call) { return records(store_.billing.listOrders(call.user.id), orderRecord); }

json BillingHandlers::tokenRecords(ApiCall& call) {
  return records(store_.billing.listTokenRecords(call.user.id), tokenRecordRecord);
}

json BillingHandlers::rechargePlans(ApiCall& call) {
  auto model = queryString(call.request.query, "model").value_or(kModelGpt35);
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  return records(store_.billing.listRechargePlans(model), rechargePlanRecord);
}

void BillingHandlers::dropExpiredPayments() {
  int64_t now = store_.now();
  std::erase_if(payments_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

std::variant<BillingHandlers::PaymentOffer, BillingHandlers::PaymentRefusal> BillingHandlers::offerPayment(
    const std::string& openid, const std::string& caseid, const std::string& fee) {
  dropExpiredPayments();
  auto user = store_.accounts.userByOpenid(openid);
  auto caseId = parseInteger(caseid);
  auto cents = parseInteger(fee);
  std::optional<RechargePlan> plan;
  if (caseId) plan = store_.billing.rechargePlan(*caseId);
  if (!user || user->platform == "system") return PaymentRefusal::NoAccount;
  if (!plan || !cents || *cents != plan->fee) return PaymentRefusal::WrongPlan;
  std::string payment = randomHex(16);
  payments_[payment] = {user->id, plan->id, store_.now() + kPaymentLifetime};
  return PaymentOffer{payment, *plan, *user};
}

std::variant<BillingHandlers::PaidOrder, BillingHandlers::PaymentRefusal> BillingHandlers::confirmPayment(
    const std::string& payment) {
  dropExpiredPayments();
  auto intent = payments_.find(payment);
  if (intent == payments_.end()) return PaymentRefusal::Spent;
  PaymentIntent paid = intent->second;
  payments_.erase(intent);
  auto plan = store_.billing.rechargePlan(paid.planId);
  if (!plan) return PaymentRefusal::PlanGone;
  auto tx = store_.begin();
  std::string orderid = store_.billing.recordPayment(tx, paid.userId, *plan, 1);
  tx.commit();
  return PaidOrder{orderid, *plan};
}

}  // namespace corvina
