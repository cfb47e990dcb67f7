// Driving the chat screen in Chromium: asking, reading the messages and the conversation list.
import type { Page } from 'playwright-core';

export const input = (page: Page) => page.getByRole('textbox', { name: '问题' });
export const messages = (page: Page) => page.getByTestId('message');
export const rows = (page: Page) => page.getByRole('list', { name: '会话列表' }).getByRole('listitem');

/** The rendered texts of all message bubbles. */
export function bubbleTexts(page: Page): Promise<string[]> {
  return page.$$eval('[data-testid=message] .markdown-view', (views) => views.map((v) => v.textContent ?? ''));
}

export async function lastBubbleText(page: Page): Promise<string> {
  return (await bubbleTexts(page)).at(-1) ?? '';
}

/** Types a question and presses the main Enter key. */
export async function ask(page: Page, question: string): Promise<void> {
  await input(page).fill(question);
  await input(page).press('Enter');
}

/** Waits until no reply is arriving: the stop button is gone and the input is enabled again. */
export async function waitForReplyEnd(page: Page, timeout = 60_000): Promise<void> {
  await page.getByRole('button', { name: '停止' }).waitFor({ state: 'detached', timeout });
  await page.waitForFunction(() => !(document.querySelector('textarea') as HTMLTextAreaElement).disabled, null, {
    timeout,
  });
}

/** Waits for the screen to settle after boot: the welcome or a conversation's messages shown. */
export async function openChat(page: Page, origin: string, path = '/chat'): Promise<void> {
  await page.goto(origin + path);
  await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
  await messages(page).first().waitFor();
}
