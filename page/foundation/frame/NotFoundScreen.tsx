import { useLocation } from 'wouter-preact';
import { usePageState } from '../pageState';

/** For paths that match no route: says so and offers the way back. */
export function NotFoundScreen() {
  useLocation(); // redraw when the path changes
  const path = window.location.pathname;
  const { navigateTo } = usePageState();
  return (
    <div class="flex flex-1 flex-col items-center justify-center gap-4 p-6 text-center">
      <p class="text-6xl font-bold text-primary">404</p>
      <p class="text-lg">页面不存在</p>
      <p class="max-w-full break-all text-sm text-base-content/60">{path}</p>
      <button type="button" class="btn btn-primary btn-sm" onClick={() => navigateTo('/chat')}>
        返回对话
      </button>
    </div>
  );
}
