#include "api/billing.hpp"

#include "api/records.hpp"
#include "text/crypto.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// Seconds an offered payment id stays valid: 900, a quarter of an hour.
constexpr int64_t kPaymentLifetime = 900;

}  // namespace

json BillingHandlers::balance(ApiCall& call) { return balanceRecord(call.user, store_.now()); }

json BillingHandlers::orders(ApiCall& call) { return records(store_.billing.listOrders(call.user.id), orderRecord); }

json BillingHandlers::tokenRecords(ApiCall& call) {
  return records(store_.billing.listTokenRecords(call.user.id), tokenRecordRecord);
}

json BillingHandlers::rechargePlans(ApiCall& call) {
  // Plans for gpt-3.5 when no model is asked for.
  auto model = queryString(call.request.query, "model").value_or(kModelGpt35);
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  return records(store_.billing.listRechargePlans(model), rechargePlanRecord);
}

std::variant<BillingHandlers::PaymentOffer, BillingHandlers::PaymentRefusal> BillingHandlers::offerPayment(
    const std::string& openid, const std::string& caseid, const std::string& fee) {
  auto user = store_.accounts.userByOpenid(openid);
  auto caseId = parseInteger(caseid);
  auto cents = parseInteger(fee);
  std::optional<RechargePlan> plan;
  if (caseId) plan = store_.billing.rechargePlan(*caseId);
  // An unknown or system account is reported before a bad plan, even when both are wrong.
  if (!user || user->platform == "system") return PaymentRefusal::NoAccount;
  // The fee must equal the plan's exactly: for a plan with fee 990, a fee of "99" or an unparsable
  // fee is refused.
  if (!plan || !cents || *cents != plan->fee) return PaymentRefusal::WrongPlan;
  std::string payment = randomHex(16);
  auto tx = store_.begin();
  store_.billing.addPaymentOffer(tx, payment, user->id, plan->id, store_.now() + kPaymentLifetime);
  tx.commit();
  return PaymentOffer{payment, *plan, *user};
}

std::variant<BillingHandlers::PaidOrder, BillingHandlers::PaymentRefusal> BillingHandlers::confirmPayment(
    const std::string& payment) {
  auto tx = store_.begin();
  // Spent by the first confirmation, whichever instance it reaches.
  auto offer = store_.billing.takePaymentOffer(tx, payment);
  // A second confirmation of the same id, or one after expiry, gets nothing back and stops here.
  if (!offer) return PaymentRefusal::Spent;
  auto plan = store_.billing.rechargePlan(offer->second);
  if (!plan) {
    // Committed although no order is made, so the offer stays spent.
    tx.commit();
    return PaymentRefusal::PlanGone;
  }
  // The plan comes from the offer's stored plan id, not from anything in the confirmation, so the
  // amount paid is the one checked at offer time.
  std::string orderid = store_.billing.recordPayment(tx, offer->first, *plan, 1);
  tx.commit();
  return PaidOrder{orderid, *plan};
}

}  // namespace corvina
