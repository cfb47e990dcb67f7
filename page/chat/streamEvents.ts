import type { ConversationRecord, MessageRecord } from './records';
import { idText } from './records';
import { readStreamData } from '../foundation/streamEvent';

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
  const read = readStreamData(data);
  // A plain-text event (a service message) reaches the user unchanged.
  if (read.kind === 'text') return { end: true, noted, replaceLast: { from: 3, content: read.text } };
  if (read.kind === 'end') return { end: true, noted };
  const { fields, content } = read;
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
  return {
    end: false,
    noted: conversationId === '' ? noted : conversationId,
    newConversation,
    replaceLast: {
      content,
      message_id: fields.message_id as MessageRecord['message_id'],
      conversation_id: fields.conversation_id as MessageRecord['conversation_id'],
      created_at: fields.created_at as number | undefined,
      model: fields.model as string | undefined,
      accid: fields.accid,
      from: 2,
      // The service's last event says whether the reply was cut short.
      ...(fields.interrupted === undefined ? {} : { interrupted: Number(fields.interrupted) }),
    },
  };
}
