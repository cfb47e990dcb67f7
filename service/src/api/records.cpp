/*
 * Maps storage structs to the JSON objects the API sends back, with one function per record kind.
 * Each function only reads its struct and names every key itself, so these keys are the wire names
 * and renaming one changes what clients receive. Only balanceRecord and roleRecord need context
 * beyond the struct: the current time, the favorite flag and the viewer. The records template in
 * the header applies any of these functions to a vector.
 */
#include "api/records.hpp"

#include <algorithm>

namespace corvina {

using nlohmann::json;

// The session token is not part of this record, only the account's identity fields.
json userRecord(const User& u) {
  return {{"uid", u.id},      {"openid", u.openid},     {"platform", u.platform},
          {"phone", u.phone}, {"nickname", u.nickname}, {"created_at", u.createdAt}};
}

// Remaining amounts are clamped at zero, while the raw expiry times are passed through. For
// example, expireTime 1000 and now 1500 give left_time 0 rather than -500, and a negative
// leftTimes is shown as 0.
json balanceRecord(const User& u, int64_t now) {
  return {{"left_times", std::max<int64_t>(0, u.leftTimes)},
          {"expire_time", u.expireTime},
          {"left_time", std::max<int64_t>(0, u.expireTime - now)},
          {"gpt4_expire_time", u.gpt4ExpireTime},
          {"gpt4_left_time", std::max<int64_t>(0, u.gpt4ExpireTime - now)},
          {"gpt4_left_tokens", std::max<int64_t>(0, u.gpt4LeftTokens)}};
}

json conversationRecord(const Conversation& c) {
  return {{"conversation_id", c.id},
          {"title", c.title},
          {"model", c.model},
          {"created_at", c.createdAt},
          {"updated_at", c.updatedAt}};
}

json messageRecord(const Message& m) {
  return {{"message_id", m.id},        {"conversation_id", m.conversationId},
          {"accid", m.accid},          {"from", m.from},
          {"model", m.model},          {"content", m.content},
          {"created_at", m.createdAt}, {"is_cut", m.isCut},
          {"tokens", m.tokens},        {"interrupted", m.interrupted}};
}

// is_owner is computed by comparing the role's userId with `viewer`. uid still exposes the owner's
// id whatever the viewer is.
json roleRecord(const Role& r, bool isFavorite, int64_t viewer) {
  return {{"roid", r.id},
          {"name", r.name},
          {"intro", r.intro},
          {"prompt", r.prompt},
          {"demo", r.demo},
          {"tags", r.tags},
          {"is_public", r.isPublic},
          {"is_owner", r.userId == viewer},
          {"is_favorite", isFavorite},
          {"uid", r.userId}};
}

// Every plan field goes out unchanged; is_selected is copied from the stored plan, not computed
// here.
json rechargePlanRecord(const RechargePlan& p) {
  return {{"id", p.id},
          {"model", p.model},
          {"title", p.title},
          {"fee", p.fee},
          {"intro", p.intro},
          {"tip", p.tip},
          {"is_selected", p.isSelected},
          {"days", p.days},
          {"tokens", p.tokens}};
}

// The keys here, including paied_at, are the names clients read, so they must stay as spelled.
json orderRecord(const Order& o) {
  return {{"orderid", o.orderid}, {"paied_at", o.paidAt}, {"model", o.model}, {"fee", o.fee},
          {"tokens", o.tokens},   {"days", o.days},       {"type", o.type}};
}

// Counts and token sums are copied from the stored record; nothing is recomputed here.
json tokenRecordRecord(const TokenRecord& r) {
  return {{"created_at", r.createdAt},   {"model", r.model},
          {"msg_count", r.msgCount},     {"msg_token", r.msgToken},
          {"reply_token", r.replyToken}, {"conversation_id", r.conversationId}};
}

// download_url is the only renamed field; the others keep their struct names.
json clientDownloadRecord(const ClientDownload& d) {
  return {{"name", d.name},       {"logo", d.logo},   {"title", d.title},
          {"version", d.version}, {"intro", d.intro}, {"download_url", d.downloadUrl}};
}

}  // namespace corvina
