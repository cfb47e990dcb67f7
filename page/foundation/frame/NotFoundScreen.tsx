import { useContext } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { usePageActions } from '../pageState';
import { homePath } from './NavBar';
import { FrameSlotsContext } from './slots';

/** For paths that match no route: says so and offers the way back to the home entry. */
export function NotFoundScreen() {
  useLocation(); // redraw when the path changes
  const path = window.location.pathname;
  const { navigateTo } = usePageActions();
  const home = homePath(useContext(FrameSlotsContext).navigation ?? []);
  return (
    <div class="flex flex-1 flex-col items-center justify-center gap-4 p-6 text-center">
      <p class="text-6xl font-bold text-primary-on-base">404</p>
      <p class="text-lg">页面不存在</p>
      <p class="max-w-full break-all text-sm text-muted">{path}</p>
      <button type="button" class="btn btn-primary btn-sm" onClick={() => navigateTo(home)}>
        返回对话
      </button>
    </div>
  );
}
