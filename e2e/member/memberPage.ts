// Driving the page in Chromium for the member tests, and what they share with the shell's:
// a phone-bound account, the build's payment site, and reading a QR code from pixels.
import jsQR from 'jsqr';
import type { Page } from 'playwright-core';
import { PNG } from 'pngjs';
import { cacheValue, type Service } from '../harness.mjs';

/** Asks one question on the chat screen and waits for the whole reply. */
export async function askAndWait(page: Page, question: string): Promise<void> {
  const input = page.getByRole('textbox', { name: '问题' });
  await input.fill(question);
  await input.press('Enter');
  await page.getByRole('button', { name: '停止' }).waitFor({ state: 'detached', timeout: 60_000 });
  await page.waitForFunction(() => !(document.querySelector('textarea') as HTMLTextAreaElement).disabled);
  await page.getByRole('list', { name: '会话列表' }).getByText(question).waitFor();
}

/** Signs a phone number in through the development SMS sender; returns the session. */
export async function phoneLogin(service: Service, phone: string) {
  const sent = await service.post('/sms/send-captcha', '', { phone });
  if (sent.body.code !== 0) throw new Error(`captcha not sent: ${sent.body.message}`);
  const captcha = await service.smsCode(phone);
  const answer = await service.call('POST', '/user/login', { platform: 'phone', phone, captcha });
  if (answer.body.code !== 0) throw new Error(`phone login failed: ${answer.body.message}`);
  return answer.body.data as { token: string; expires_at: number; openid: string; uid: number };
}

/** The payment site address the page build was given (CORVINA_PAYMENT_SITE_ADDRESS). */
export function paymentSiteAddress(): string {
  return cacheValue('CORVINA_PAYMENT_SITE_ADDRESS') ?? 'http://127.0.0.1:8420';
}

/** Decodes the one QR code in a PNG picture; null when none is readable. */
export function decodeQrPng(png: Buffer): string | null {
  const picture = PNG.sync.read(png);
  const pixels = new Uint8ClampedArray(picture.data.buffer, picture.data.byteOffset, picture.data.length);
  return jsQR(pixels, picture.width, picture.height)?.data ?? null;
}

/** Decodes the one QR code in a picture given as a base64 PNG (a WebDriver screenshot). */
export function decodeQrBase64(base64: string): string | null {
  return decodeQrPng(Buffer.from(base64, 'base64'));
}
