import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { followReplyStream, REPLY_BROKEN_NOTICE, RESUME_WAIT_MS } from './replyStream';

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

  it('without ids, closes on the first error, tells the user once and hands nothing more over', () => {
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

describe('followReplyStream over a stream whose events carry ids', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  /** A stream that has sent one event with an id. */
  function resumable() {
    const stream = followReplyStream({ token: 't' }, handlers);
    const source = FakeEventSource.opened[0];
    source.emit('{"message_id":1,"content":"a"}', { id: '1' });
    return { stream, source };
  }
  const stillFollowing = (source: FakeEventSource) => {
    expect(source.closed).toBe(false);
    expect(broken).toBe(0);
    expect(notices).toEqual([]);
  };
  const givenUp = (source: FakeEventSource) => {
    expect(source.closed).toBe(true);
    expect(broken).toBe(1);
    expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
  };

  it('lets the browser connect again and goes on with what the resumed stream brings', () => {
    const { source } = resumable();
    source.error();
    vi.advanceTimersByTime(RESUME_WAIT_MS - 1);
    stillFollowing(source);
    // The browser's new connection; its first event holds the whole text so far.
    source.emit('{"message_id":1,"content":"ab"}', { id: '2' });
    // Each break gets its own wait, counted from the break.
    source.error();
    source.error();
    vi.advanceTimersByTime(RESUME_WAIT_MS - 1);
    source.emit('{"message_id":1,"content":"abc"}');
    source.emit('[DONE]');
    vi.advanceTimersByTime(RESUME_WAIT_MS * 2);
    stillFollowing(source);
    expect(events).toEqual([
      '{"message_id":1,"content":"a"}',
      '{"message_id":1,"content":"ab"}',
      '{"message_id":1,"content":"abc"}',
      '[DONE]',
    ]);
    expect(FakeEventSource.opened).toHaveLength(1);
  });

  it.each([
    [
      'no event within the wait',
      (source: FakeEventSource) => {
        source.error();
        vi.advanceTimersByTime(RESUME_WAIT_MS);
      },
    ],
    [
      'the browser stops trying (the answer was no event stream)',
      (source: FakeEventSource) => {
        source.error();
        source.error({ refused: true });
      },
    ],
    [
      'an answer that is no event stream at the first break',
      (source: FakeEventSource) => {
        source.error({ refused: true });
      },
    ],
    [
      'the resumed stream brings a plain-text message',
      (source: FakeEventSource) => {
        source.error();
        source.emit('回复链接已失效，请重新提问');
      },
    ],
  ])('gives up once, keeping what came, when %s', (_name, breakOff) => {
    const { source } = resumable();
    breakOff(source);
    givenUp(source);
    expect(events).toEqual(['{"message_id":1,"content":"a"}']);
    vi.advanceTimersByTime(RESUME_WAIT_MS);
    source.emit('{"message_id":1,"content":"late"}');
    source.error();
    expect(broken).toBe(1);
    expect(events).toHaveLength(1);
  });

  it('a plain-text message before any break is the service speaking and is handed over', () => {
    const { source } = resumable();
    source.emit('回复生成失败，请稍后再试');
    expect(events.at(-1)).toBe('回复生成失败，请稍后再试');
    stillFollowing(source);
  });

  it('closed by its caller while waiting, it never reports a break', () => {
    const { stream, source } = resumable();
    source.error();
    stream.close();
    vi.advanceTimersByTime(RESUME_WAIT_MS * 2);
    expect(source.closed).toBe(true);
    expect(broken).toBe(0);
    expect(notices).toEqual([]);
  });
});
