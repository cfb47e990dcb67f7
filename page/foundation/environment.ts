import { settings } from './serviceClient';

/** WeChat's in-app browser, but not its developer tools. */
export function isWechatBrowser(userAgent: string = navigator.userAgent): boolean {
  const agent = userAgent.toLowerCase();
  return agent.includes('micromessenger') && !agent.includes('wechatdevtools');
}

/** Inside WeChat, moves to the in-WeChat site unless already there or on a local network. */
export function redirectForWechat(
  origin: string = location.origin,
  replace: (address: string) => void = (address) => location.replace(address),
): boolean {
  if (origin.includes('192') || origin.includes(settings.wechatSiteDomain)) return false;
  replace(settings.wechatSiteAddress); // a replacement: no history entry stays behind
  return true;
}
