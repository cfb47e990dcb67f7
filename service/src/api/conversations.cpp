/*
 * Handles the conversation and message calls for the user of an ApiCall. Each call that names an
 * id first passes it through ownConversation or ownMessage, which throw a not-found error for a
 * missing row or one owned by someone else. Only then does it open a transaction, apply one store
 * change and commit it. Writes answer JSON null, and lists answer through records with the
 * matching record converter.
 */
#include "api/conversations.hpp"

#include "api/records.hpp"

namespace corvina {

using nlohmann::json;

Conversation ownConversation(Store& store, int64_t userId, int64_t id) {
  auto c = store.conversations.conversation(id);
  // Someone else's conversation is reported like a missing one, so ids reveal nothing.
  if (!c || c->userId != userId) throw notFound("会话不存在");
  return *c;
}

Message ownMessage(Store& store, int64_t userId, int64_t id) {
  auto m = store.conversations.message(id);
  if (!m || m->userId != userId) throw notFound("消息不存在");
  return *m;
}

json ConversationHandlers::conversations(ApiCall& call) {
  const User& user = call.user;
  return records(store_.conversations.listConversations(user.id), conversationRecord);
}

json ConversationHandlers::deleteConversation(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto body = parseJsonBody(request.body);
  auto c = ownConversation(store_, user.id, requiredId(body, "conversation_id"));
  auto tx = store_.begin();
  store_.conversations.deleteConversation(tx, c.id);
  tx.commit();
  return nullptr;
}

json ConversationHandlers::clearConversations(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  // The body is parsed but never used, so whatever parseJsonBody does with a bad body happens here
  // too, before anything is cleared.
  parseJsonBody(request.body);
  auto tx = store_.begin();
  store_.conversations.clearConversations(tx, user.id);
  tx.commit();
  return nullptr;
}

json ConversationHandlers::messages(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto id = queryId(request.query, "conversation_id");
  // A missing conversation_id and an id of 0 are both refused before any lookup.
  if (!id || *id == 0) throw badRequest("conversation_id 不能为空");
  auto c = ownConversation(store_, user.id, *id);
  // Without last_id the call passes 0 to listMessages; what last_id selects is decided there.
  return records(store_.conversations.listMessages(c.id, queryId(request.query, "last_id").value_or(0)), messageRecord);
}

json ConversationHandlers::deleteMessage(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto body = parseJsonBody(request.body);
  auto m = ownMessage(store_, user.id, requiredId(body, "message_id"));
  auto tx = store_.begin();
  store_.conversations.deleteMessage(tx, m.id);
  tx.commit();
  return nullptr;
}

json ConversationHandlers::setCutStatus(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto body = parseJsonBody(request.body);
  auto id = requiredId(body, "message_id");
  auto cut = optionalInt(body, "is_cut");
  // is_cut must be present and exactly 0 or 1, so a value of 2 or a missing field is a bad
  // request.
  if (!cut || (*cut != 0 && *cut != 1)) throw badRequest("is_cut 应为 0 或 1");
  auto m = ownMessage(store_, user.id, id);
  // Only messages whose from is 2 (replies) may be cut points. This runs after the ownership
  // check, so a foreign id still reads as missing rather than as the wrong kind.
  if (m.from != 2) throw badRequest("只有回复可以设为上下文起点");
  auto tx = store_.begin();
  store_.conversations.setCutStatus(tx, m.id, static_cast<int>(*cut));
  tx.commit();
  return nullptr;
}

}  // namespace corvina
