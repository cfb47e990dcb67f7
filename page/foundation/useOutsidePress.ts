import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

/** While `active`, a mouse press outside `root` calls `onOutside` (menus and popovers close so). */
export function useOutsidePress(root: RefObject<HTMLElement>, active: boolean, onOutside: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) onOutside();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [active]);
}

/**
 * Whether a focus-out event takes the focus to another element outside `root` (Tab away from a
 * menu or popover); a focus that leaves the page altogether does not count.
 */
export function leavesRoot(root: RefObject<HTMLElement>, event: FocusEvent): boolean {
  const next = event.relatedTarget as Node | null;
  return next !== null && root.current !== null && !root.current.contains(next);
}
