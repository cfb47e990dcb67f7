import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useShowLoading } from '../pageState';

export const OVERLAY_DELAY_MS = 500;

/**
 * Dims the whole frame while `showLoading` has been on for 500 ms, so short
 * calls never flicker; it goes the moment the flag turns off.
 */
export function LoadingOverlay({ children }: { children?: ComponentChildren }) {
  const showLoading = useShowLoading();
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (!showLoading) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), OVERLAY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [showLoading]);

  return (
    <div class="relative" aria-busy={shown}>
      <div class={shown ? 'pointer-events-none select-none opacity-50' : undefined} data-testid="overlay-content">
        {children}
      </div>
      {shown && (
        <div class="fixed inset-0 z-[10000] flex items-center justify-center" data-testid="loading-overlay">
          <span class="loading loading-spinner loading-lg text-primary" role="progressbar" aria-label="加载中" />
        </div>
      )}
    </div>
  );
}
