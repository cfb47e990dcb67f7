import { act, fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { QUESTION_LIMIT_BYTES, questionLength } from '../foundation/questionLimit';
import { fakeService } from '../testing/fakeService';
import { renderChat } from './testSupport';
import { TOO_LONG_NOTICE } from './Composer';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({
  showNotice: (text: string) => notices.push(text),
  NoticeArea: () => null,
}));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

const { data, callsTo } = fakeService();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  notices.length = 0;
  Object.assign(data, { conversations: [], messages: {}, answers: {}, calls: [] });
});

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

// The service counts UTF-8 bytes: a Chinese character is 3, an emoji 4, a letter 1.
const cases: [name: string, text: string, bytes: number, shown: boolean, over: boolean][] = [
  ['letters just under 90%', 'a'.repeat(29_491), 29_491, false, false],
  ['letters at 90%', 'a'.repeat(29_492), 29_492, true, false],
  ['letters at the limit', 'a'.repeat(QUESTION_LIMIT_BYTES), 32_768, true, false],
  ['letters one over', 'a'.repeat(QUESTION_LIMIT_BYTES + 1), 32_769, true, true],
  ['Chinese under the limit', '中'.repeat(10_922), 32_766, true, false],
  ['Chinese over the limit by its last character', '中'.repeat(10_923), 32_769, true, true],
  ['Chinese far under in characters but near in bytes', '中'.repeat(9_900), 29_700, true, false],
  ['emoji exactly at the limit', '😀'.repeat(8_192), 32_768, true, false],
  ['emoji one over', '😀'.repeat(8_193), 32_772, true, true],
  ['mixed, with line breaks', `${'a\n'.repeat(100)}${'中'.repeat(10_855)}`, 32_765, true, false],
];

describe('the question length', () => {
  it.each(cases)('%s', (_name, text, bytes, shown, over) => {
    expect(questionLength(text)).toEqual({ bytes, shown, over });
  });

  it.each(cases)('in the composer, %s', async (_name, text, bytes, shown, over) => {
    renderChat('/chat/new');
    await advance(200);
    const input = screen.getByRole('textbox', { name: '问题' }) as HTMLTextAreaElement;
    fireEvent.input(input, { target: { value: text } });
    const counter = screen.queryByTestId('question-length');
    expect(counter !== null).toBe(shown);
    if (counter) {
      expect(counter.textContent).toBe(`${over ? '问题过长：' : ''}${bytes} / 32768 字节`);
      expect(counter.classList.contains('text-error-on-base')).toBe(over);
      expect(input.getAttribute('aria-describedby')).toBe('question-length');
    }
    expect(input.getAttribute('aria-invalid')).toBe(over ? 'true' : null);
    expect(screen.getByRole('button', { name: '发送' }).getAttribute('aria-disabled')).toBe(String(over));

    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter' });
    await advance(50);
    if (over) {
      // Refused before it is sent or listed; the text stays to be shortened.
      expect(notices).toEqual([TOO_LONG_NOTICE]);
      expect(callsTo('/chatapi/text')).toHaveLength(0);
      expect(screen.getAllByTestId('message')).toHaveLength(1);
      expect(input.value).toBe(text);
      expect(input.disabled).toBe(false);
    } else {
      expect(notices).toEqual([]);
      expect(callsTo('/chatapi/text').map((call) => call.body!.content)).toEqual([text]);
      expect(FakeEventSource.opened).toHaveLength(1);
    }
  });

  it('the counter comes and goes as the text grows past 90% and shrinks back', async () => {
    renderChat('/chat/new');
    await advance(200);
    const input = screen.getByRole('textbox', { name: '问题' });
    const counter = () => screen.queryByTestId('question-length')?.textContent ?? null;
    for (const [length, shown] of [
      [100, null],
      [32_769, '问题过长：32769 / 32768 字节'],
      [30_000, '30000 / 32768 字节'],
      [0, null],
    ] as const) {
      fireEvent.input(input, { target: { value: 'x'.repeat(length) } });
      expect(counter()).toBe(shown);
    }
  });
});
