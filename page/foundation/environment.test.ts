import { describe, expect, it, vi } from 'vitest';
import { isWechatBrowser, redirectForWechat } from './environment';
import { settings } from './serviceClient';

describe('WeChat detection', () => {
  it.each([
    ['Mozilla/5.0 (iPhone) AppleWebKit MicroMessenger/8.0.40 NetType/WIFI', true],
    ['Mozilla/5.0 micromessenger/7.0 wechatdevtools/1.06', false],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/120', false],
  ])('%s → %s', (agent, expected) => {
    expect(isWechatBrowser(agent)).toBe(expected);
  });
});

describe('WeChat redirect', () => {
  it.each([
    ['a public origin', 'https://corvina.example', true],
    ['a local-network origin with "192"', 'http://192.168.1.5:8420', false],
    ['the in-WeChat site itself', `https://${settings.wechatSiteDomain}`, false],
  ])('from %s', (_name, origin, expected) => {
    const replace = vi.fn();
    expect(redirectForWechat(origin, replace)).toBe(expected);
    expect(replace.mock.calls).toEqual(expected ? [[settings.wechatSiteAddress]] : []);
  });
});
