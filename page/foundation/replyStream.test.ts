import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { followReplyStream, REPLY_BROKEN_NOTICE } from './replyStream';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('./notices', () => ({ showNotice: (text: string) => notices.push(text) }));

let events: string[];
let broken: number;
const handlers = { onEvent: (data: string) => events.push(data), onBroken: () => (broken += 1) };

beforeEach(() => {
  notices.length = 0;
  events = [];
  broken = 0;
});

describe('followReplyStream', () => {
  it('opens the stream of the token and hands over every event until closed', () => {
    const stream = followReplyStream({ token: 'a+b' }, handlers);
    const source = FakeEventSource.opened[0];
    expect(source.url).toBe('/api/tessera/chatapi/stream?token=a+b');
    source.emit('{"message_id":1}');
    source.emit('[DONE]');
    stream.close();
    stream.close();
    source.emit('late');
    source.error();
    expect(events).toEqual(['{"message_id":1}', '[DONE]']);
    expect(source.closed).toBe(true);
    expect(broken).toBe(0);
    expect(notices).toEqual([]);
  });

  it('closes on the first error, tells the user once and hands nothing more over', () => {
    followReplyStream({ token: 't' }, handlers);
    const source = FakeEventSource.opened[0];
    source.emit('part');
    source.error();
    expect(source.closed).toBe(true);
    expect(broken).toBe(1);
    expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
    source.error();
    source.emit('回复链接已失效，请重新提问');
    expect(events).toEqual(['part']);
    expect(broken).toBe(1);
    expect(FakeEventSource.opened).toHaveLength(1);
  });

  it('a stream that never opened counts as broken too', () => {
    followReplyStream({ token: 't' }, handlers);
    FakeEventSource.opened[0].error();
    expect(broken).toBe(1);
    expect(events).toEqual([]);
  });
});
