// Driving the page in Chromium for the member tests.
import type { Page } from 'playwright-core';

/** Asks one question on the chat screen and waits for the whole reply. */
export async function askAndWait(page: Page, question: string): Promise<void> {
  const input = page.getByRole('textbox', { name: '问题' });
  await input.fill(question);
  await input.press('Enter');
  await page.getByRole('button', { name: '停止' }).waitFor({ state: 'detached', timeout: 60_000 });
  await page.waitForFunction(() => !(document.querySelector('textarea') as HTMLTextAreaElement).disabled);
  await page.getByRole('list', { name: '会话列表' }).getByText(question).waitFor();
}
