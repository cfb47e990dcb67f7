#pragma once
// Billing: the balance, orders, gpt-4 token records and recharge plans, and the development
// payment stand-in (a page offers a plan's payment; its form confirms it, once).
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "api/call.hpp"

namespace corvina {

class BillingHandlers {
public:
  explicit BillingHandlers(Store& store) : store_(store) {}

  nlohmann::json balance(ApiCall& call);
  nlohmann::json orders(ApiCall& call);
  nlohmann::json tokenRecords(ApiCall& call);
  nlohmann::json rechargePlans(ApiCall& call);

  // The payment stand-in. An offer holds a one-time payment id, valid for a quarter of an hour,
  // which its confirmation spends, so that a reload cannot pay twice. Kept in the database: the
  // confirmation may reach another instance than the offer did.
  struct PaymentOffer {
    std::string payment;
    RechargePlan plan;
    User user;
  };
  struct PaidOrder {
    std::string orderid;
    RechargePlan plan;
  };
  enum class PaymentRefusal {
    NoAccount,  // no such account, or the system's own
    WrongPlan,  // no such plan, or a fee other than the plan's
    Spent,      // the payment id was used or has expired
    PlanGone,   // the plan went away between offer and confirmation
  };
  // The query of a payment link: the payer's openid, the plan ("caseid") and its fee in cents.
  std::variant<PaymentOffer, PaymentRefusal> offerPayment(const std::string& openid, const std::string& caseid,
                                                          const std::string& fee);
  std::variant<PaidOrder, PaymentRefusal> confirmPayment(const std::string& payment);

private:
  Store& store_;
};

}  // namespace corvina
