import { describe, expect, it } from 'vitest';
import { streamEffect } from './streamEvents';

const reply = { message_id: 9, conversation_id: 15, created_at: 100, model: 'gpt-4', accid: 'a1', content: 'Hi' };

describe('streamEffect: events that end the reply', () => {
  it.each([
    ['no data', undefined],
    ['empty data', ''],
    ['[DONE]', '[DONE]'],
    ['no message_id', JSON.stringify({ conversation_id: 15, content: 'x' })],
    ['message_id 0', JSON.stringify({ ...reply, message_id: 0 })],
    ['message_id empty text', JSON.stringify({ ...reply, message_id: '' })],
    ['message_id null', JSON.stringify({ ...reply, message_id: null })],
    ['JSON null', 'null'],
    ['a JSON number', '42'],
    ['a quoted text', '"hello"'],
  ])('%s ends the reply and leaves the last entry', (_name, data) => {
    const effect = streamEffect(data, '15', 'q');
    expect(effect).toEqual({ end: true, noted: '15' });
  });

  it('puts text that is not JSON in place of the reply as a notice and ends', () => {
    expect(streamEffect('回复链接已失效，请重新提问', '', 'q')).toEqual({
      end: true,
      noted: '',
      replaceLast: { from: 3, content: '回复链接已失效，请重新提问' },
    });
  });
});

describe('streamEffect: reply events', () => {
  it('replaces the last entry with the reply made from the event', () => {
    const effect = streamEffect(JSON.stringify(reply), '15', 'q');
    expect(effect.end).toBe(false);
    expect(effect.replaceLast).toEqual({ ...reply, from: 2 });
    expect(effect.newConversation).toBeUndefined();
  });

  it.each([
    [1, 1],
    [0, 0],
    ['1', 1],
  ])("carries the last event's interrupted %j onto the reply as %j", (interrupted, kept) => {
    const effect = streamEffect(JSON.stringify({ ...reply, interrupted }), '15', 'q');
    expect(effect.replaceLast).toEqual({ ...reply, from: 2, interrupted: kept });
  });

  it.each([
    ['a number id against the same id as text', 15, '15', false],
    ['a text id against the same id as number text', '15', '15', false],
    ['no conversation noted', 15, '', true],
    ['another conversation', 16, '15', true],
  ])('%s: new conversation %s', (_name, eventId, noted, isNew) => {
    const effect = streamEffect(JSON.stringify({ ...reply, conversation_id: eventId }), noted, 'the question');
    expect(effect.noted).toBe(String(eventId));
    if (isNew) {
      expect(effect.newConversation).toEqual({
        conversation_id: eventId,
        title: 'the question',
        created_at: 100,
        model: 'gpt-4',
      });
    } else expect(effect.newConversation).toBeUndefined();
  });

  it('counts a missing content as the empty text', () => {
    const { content: _content, ...withoutContent } = reply;
    expect(streamEffect(JSON.stringify(withoutContent), '15', 'q').replaceLast!.content).toBe('');
  });

  it('keeps a text message_id other than the empty text', () => {
    expect(streamEffect(JSON.stringify({ ...reply, message_id: 'm-1' }), '15', 'q').end).toBe(false);
  });
});
