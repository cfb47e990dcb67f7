import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { fakeService } from '../testing/fakeService';
import { advance, bubbles, input, renderChat, rows, type, until } from './testSupport';
import { forgetAccountData } from '../foundation/forgetAccountData';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({
  showNotice: (text: string) => notices.push(text),
  NoticeArea: () => null,
}));

const { data, server } = fakeService();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  notices.length = 0;
  Object.assign(data, { answers: {}, calls: [] });
  data.balance.left_times = 10;
  data.conversations = [
    { conversation_id: 15, title: 'First' },
    { conversation_id: 16, title: 'Second' },
  ];
  data.messages = {
    '15': [{ message_id: 1, conversation_id: 15, from: 2, content: 'A15', model: 'gpt-3.5-turbo' }],
    '16': [{ message_id: 2, conversation_id: 16, from: 2, content: 'A16', model: 'gpt-3.5-turbo' }],
  };
});

const open = async (index: number, shown: string) => {
  await until(() => expect(rows()).toHaveLength(2));
  fireEvent.click(rows()[index]!);
  await until(() => expect(bubbles()).toContain(shown));
};

describe('drafts', () => {
  it('stay with their conversation and the new-conversation screen across switching and a restart', async () => {
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual(['A15']));
    type('draft of 15');
    await open(1, 'A16');
    expect(input().value).toBe('');
    type('草稿 16');
    fireEvent.click(screen.getAllByText('新建会话')[0]!);
    await until(() => expect(location.pathname).toBe('/chat/new'));
    expect(input().value).toBe('');
    type('a new one');
    await open(0, 'A15');
    expect(input().value).toBe('draft of 15');

    // A restart: the page mounted anew from what the profile kept.
    cleanup();
    renderChat('/chat/16');
    await until(() => expect(bubbles()).toEqual(['A16']));
    expect(input().value).toBe('草稿 16');
    fireEvent.click(screen.getAllByText('新建会话')[0]!);
    await until(() => expect(input().value).toBe('a new one'));
  });

  it('ends when emptied or when the question is taken, and leaves with the account', async () => {
    renderChat('/chat/15');
    await until(() => expect(bubbles()).toEqual(['A15']));
    type('gone soon');
    type('');
    await open(1, 'A16');
    type('sent soon');
    await open(0, 'A15');
    expect(input().value).toBe('');
    await open(1, 'A16');
    fireEvent.keyDown(input(), { key: 'Enter', code: 'Enter' });
    await until(() => expect(FakeEventSource.opened.length).toBeGreaterThan(0));
    act(() => FakeEventSource.last.emit('[DONE]'));
    await until(() => expect(input().value).toBe(''));
    await open(0, 'A15');
    type('the account leaves');
    await act(() => forgetAccountData());
    cleanup();
    renderChat('/chat/15');
    await until(() => expect(bubbles()).toEqual(['A15']));
    expect(input().value).toBe('');
  });

  it.each([
    ['no quota', () => void Object.assign(data.balance, { left_times: 0 })],
    ['too long', () => undefined],
    ['service down', () => server.use(http.post('*/api/tessera/chatapi/text', () => HttpResponse.error()))],
  ])('keeps a refused question (%s) in the box and in the draft', async (reason, refuse) => {
    refuse();
    const { page } = renderChat('/chat/15');
    await until(() => expect(bubbles()).toEqual(['A15']));
    await until(() => expect(page().rechargeInfo.left_times).toBe(data.balance.left_times));
    const text = reason === 'too long' ? 'x'.repeat(40_000) : `question refused: ${reason}`;
    type(text);
    fireEvent.keyDown(input(), { key: 'Enter', code: 'Enter' });
    await advance(200);
    expect(FakeEventSource.opened).toHaveLength(0);
    expect(input().value).toBe(text);
    cleanup();
    renderChat('/chat/15');
    await until(() => expect(bubbles()).toEqual(['A15']));
    expect(input().value).toBe(text);
  });
});
