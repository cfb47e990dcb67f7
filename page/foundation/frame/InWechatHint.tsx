import { showNotice } from '../notices';
import { settings } from '../serviceClient';

/** Shown instead of the frame inside WeChat on the portal's own domain. */
export function InWechatHint() {
  const copy = async () => {
    try {
      await navigator.clipboard?.writeText(settings.portalAddress);
    } catch {
      // no clipboard access: nothing copied, the notice still shows
    }
    showNotice('copied');
  };
  return (
    <div class="mx-4 my-80 flex flex-col items-center gap-2 text-center">
      <p class="text-gray-500">复制网址或点击右上角，在浏览器打开 Corvina</p>
      <button type="button" class="cursor-pointer break-all text-indigo-600" onClick={copy}>
        {settings.portalAddress}
      </button>
    </div>
  );
}
