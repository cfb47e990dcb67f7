#pragma once
// Conversations and messages: the lists, deleting, and the context start ("cut") of a reply.
#include <nlohmann/json.hpp>

#include "api/call.hpp"

namespace corvina {

// The conversation `id` if `userId` owns it; someone else's is reported as missing, so ids
// reveal nothing.
Conversation ownConversation(Store& store, int64_t userId, int64_t id);
Message ownMessage(Store& store, int64_t userId, int64_t id);

class ConversationHandlers {
public:
  explicit ConversationHandlers(Store& store) : store_(store) {}

  nlohmann::json conversations(ApiCall& call);
  nlohmann::json deleteConversation(ApiCall& call);
  nlohmann::json clearConversations(ApiCall& call);
  nlohmann::json messages(ApiCall& call);
  nlohmann::json deleteMessage(ApiCall& call);
  nlohmann::json setCutStatus(ApiCall& call);

private:
  Store& store_;
};

}  // namespace corvina
