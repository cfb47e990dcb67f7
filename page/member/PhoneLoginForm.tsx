import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { saveToken } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { useOverlays, usePageActions, useSession } from '../foundation/pageState';
import { login, sendCaptcha } from '../foundation/serviceClient';

/** Seconds between a successful send and the next possible one. */
export const RESEND_SECONDS = 60;

/**
 * Phone number and SMS code. Its entries live as long as the form does: the
 * dialog keeps it mounted while hidden, and it goes away once a phone is bound.
 */
export function PhoneLoginForm() {
  const { user } = useSession();
  const { showBind } = useOverlays();
  const { setShowBind, setShowLoading, setToken } = usePageActions();
  const [phone, setPhone] = useState('');
  const [captcha, setCaptcha] = useState('');
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [counter, setCounter] = useState(RESEND_SECONDS);
  const phoneField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  // The countdown depends on nothing but the send: typing, other dialogs or the
  // loading overlay neither restart nor stop it. Only unmounting (signed in) does.
  useEffect(() => {
    if (!sent) return;
    let left = RESEND_SECONDS;
    const timer = setInterval(() => {
      left -= 1;
      if (left >= 0) {
        setCounter(left);
        return;
      }
      clearInterval(timer);
      setSent(false);
      setSending(false);
      setCounter(RESEND_SECONDS);
    }, 1000);
    return () => clearInterval(timer);
  }, [sent]);

  // On opening, the cursor goes to the first field still empty.
  useEffect(() => {
    if (!showBind) return;
    const field = !phoneField.current?.value
      ? phoneField.current
      : !codeField.current?.value
        ? codeField.current
        : null;
    field?.focus();
  }, [showBind]);

  const sendCode = async () => {
    if (sending) return;
    if (!phone) {
      showNotice('请输入手机号');
      phoneField.current?.focus();
      return;
    }
    setSending(true);
    setShowLoading(true);
    const answer = await sendCaptcha({ phone });
    setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('手机号有误');
      setSending(false);
      return;
    }
    showNotice('发送成功');
    setSent(true);
  };

  const signIn = async () => {
    if (!phone) {
      showNotice('请输入手机号');
      phoneField.current?.focus();
      return;
    }
    if (!captcha) {
      showNotice('请输入验证码');
      codeField.current?.focus();
      return;
    }
    // The anonymous account's identity goes along so the service can bind it to the phone.
    const request: Record<string, unknown> = { platform: 'phone', phone, captcha };
    if (user.openid) request.bind_openid = user.openid;
    setShowLoading(true);
    const answer = await login(request);
    setShowLoading(false);
    const data = answer.data;
    if (!data || typeof data !== 'object' || !data.token) {
      showNotice('验证码有误');
      return;
    }
    saveToken(data);
    setToken(String(data.token));
    showNotice('登录成功');
    setShowBind(false);
  };

  // "确认登录" is the form's default button; the form itself is never submitted.
  const confirmOnEnter = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    void signIn();
  };

  return (
    <div class="flex flex-col gap-4 pt-1">
      <p class="text-sm">使用同一手机号登录，可在多个设备同步使用</p>
      <label class="flex items-center gap-3">
        <span class="w-14 shrink-0">手机号</span>
        <input
          ref={phoneField}
          type="tel"
          inputMode="tel"
          autoComplete="tel"
          spellcheck={false}
          // The service takes mainland mobile numbers: 11 digits.
          maxLength={11}
          class="input input-sm min-w-0 flex-1"
          placeholder="输入手机号"
          value={phone}
          onInput={(event) => setPhone(event.currentTarget.value)}
          onKeyDown={confirmOnEnter}
        />
      </label>
      <div class="flex items-center gap-3">
        <label class="flex min-w-0 flex-1 items-center gap-3">
          <span class="w-14 shrink-0">验证码</span>
          <input
            ref={codeField}
            type="text"
            inputMode="numeric"
            autoComplete="one-time-code"
            spellcheck={false}
            // The codes the service sends have 6 digits.
            maxLength={6}
            class="input input-sm min-w-0 flex-1"
            placeholder="输入验证码"
            value={captcha}
            onInput={(event) => setCaptcha(event.currentTarget.value)}
            onKeyDown={confirmOnEnter}
          />
        </label>
        <span class="w-32 shrink-0 text-center text-sm" aria-live="polite">
          {counter === RESEND_SECONDS ? (
            <button
              type="button"
              class="link link-primary font-bold no-underline disabled:cursor-default"
              disabled={sending}
              onClick={() => void sendCode()}
            >
              {sending ? '发送中...' : '发送验证码'}
            </button>
          ) : (
            <span class="text-muted">{counter}秒后重发</span>
          )}
        </span>
      </div>
      <div class="flex justify-end">
        <button type="button" class="btn btn-primary btn-sm" onClick={() => void signIn()}>
          确认登录
        </button>
      </div>
    </div>
  );
}
