import { usePageActions, useSession } from '../pageState';
import { serviceAddress } from '../serviceClient';

export const SERVICE_UNREACHABLE_TEXT = '无法连接服务';

/**
 * Shown above every screen while the service cannot be reached: which address, that the page
 * keeps trying by itself, and "重试" to try at once. It goes away with the first answer.
 */
export function ServiceUnreachableBanner() {
  const { serviceUnreachable } = useSession();
  const { retryService } = usePageActions();
  if (!serviceUnreachable) return null;
  return (
    <div role="alert" class="alert alert-warning shrink-0 rounded-none px-4 py-2 text-sm">
      <span>
        <strong>{SERVICE_UNREACHABLE_TEXT}</strong>
        <span class="ml-2 break-all font-mono text-xs">{serviceAddress()}</span>
        <span class="ml-2">正在自动重试…</span>
      </span>
      <button type="button" class="btn btn-sm" onClick={retryService}>
        重试
      </button>
    </div>
  );
}
