import type { ConversationRecord, MessageRecord } from './records';
import { idText } from './records';

/** What one reply stream event does to the chat. */
export interface StreamEffect {
  /** The reply ends after this event. */
  end: boolean;
  /** Replaces the last entry of the message list. */
  replaceLast?: MessageRecord;
  /** A conversation the reply has begun: put first in the list and opened. */
  newConversation?: ConversationRecord;
  /** The conversation identifier noted for the next event. */
  noted: string;
}

/**
 * Works out what one unnamed stream event means. `noted` is the identifier of the conversation
 * the reply belongs to so far ("" when none), `question` the text that was asked.
 */
export function streamEffect(data: string | undefined | null, noted: string, question: string): StreamEffect {
  if (data === undefined || data === null || data === '' || data === '[DONE]') return { end: true, noted };
  let event: unknown;
  try {
    event = JSON.parse(data);
  } catch {
    // A plain-text event (a service message) reaches the user unchanged.
    return { end: true, noted, replaceLast: { from: 3, content: data } };
  }
  if (event === null || typeof event !== 'object' || Array.isArray(event)) return { end: true, noted };
  const fields = event as Record<string, unknown>;
  const messageId = fields.message_id;
  if (messageId === undefined || messageId === null || messageId === 0 || messageId === '') {
    return { end: true, noted };
  }
  const conversationId = idText(fields.conversation_id);
  let newConversation: ConversationRecord | undefined;
  if (conversationId !== '' && (noted === '' || noted !== conversationId)) {
    newConversation = {
      conversation_id: fields.conversation_id as ConversationRecord['conversation_id'],
      title: question,
      created_at: fields.created_at as number | undefined,
      model: fields.model as string | undefined,
    };
  }
  const content = fields.content;
  return {
    end: false,
    noted: conversationId === '' ? noted : conversationId,
    newConversation,
    replaceLast: {
      content: typeof content === 'string' ? content : content === undefined || content === null ? '' : String(content),
      message_id: messageId as MessageRecord['message_id'],
      conversation_id: fields.conversation_id as MessageRecord['conversation_id'],
      created_at: fields.created_at as number | undefined,
      model: fields.model as string | undefined,
      accid: fields.accid,
      from: 2,
    },
  };
}
