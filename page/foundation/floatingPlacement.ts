import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

/** A box in viewport coordinates. */
export interface Area {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export type Side = 'top' | 'bottom';
/** Which edges line up: the anchor's left with the box's left, the centres, or the right edges. */
export type Align = 'start' | 'center' | 'end';

export interface PlacementOptions {
  side: Side;
  align: Align;
  /** Room between the anchor and the box. */
  gap: number;
  /** Room kept between the box and the edges of the area it must stay in. */
  margin: number;
}

export interface Placement {
  left: number;
  top: number;
  side: Side;
}

const fitsVertically = (top: number, height: number, area: Area, margin: number) =>
  top >= area.top + margin && top + height <= area.bottom - margin;

/**
 * Where a floating box of `size` goes beside `anchor`. Each area of `areas` is tried in turn (the
 * visible part of the list first, then the viewport): the preferred side when the box fits there,
 * else the other side when that fits. When it fits nowhere, the roomier side of the last area, held
 * inside it. Along the anchor the box is aligned as asked, then shifted to stay inside the area.
 */
export function placeBeside(
  anchor: Area,
  size: { width: number; height: number },
  areas: readonly Area[],
  { side, align, gap, margin }: PlacementOptions,
): Placement {
  const topOf = (s: Side) => (s === 'top' ? anchor.top - gap - size.height : anchor.bottom + gap);
  const other: Side = side === 'top' ? 'bottom' : 'top';
  const last = areas[areas.length - 1];
  let area = last;
  let chosen: Side | undefined;
  for (const candidate of areas) {
    chosen = [side, other].find((s) => fitsVertically(topOf(s), size.height, candidate, margin));
    if (chosen) {
      area = candidate;
      break;
    }
  }
  let top: number;
  if (chosen) {
    top = topOf(chosen);
  } else {
    const roomAbove = anchor.top - area.top;
    const roomBelow = area.bottom - anchor.bottom;
    chosen = roomAbove > roomBelow ? 'top' : 'bottom';
    top = Math.min(Math.max(topOf(chosen), area.top + margin), area.bottom - margin - size.height);
    top = Math.max(top, area.top);
  }

  const anchorWidth = anchor.right - anchor.left;
  let left =
    align === 'start'
      ? anchor.left
      : align === 'end'
        ? anchor.right - size.width
        : anchor.left + (anchorWidth - size.width) / 2;
  left = Math.min(left, area.right - margin - size.width);
  left = Math.max(left, area.left + margin);
  return { left, top, side: chosen };
}

const viewportArea = (): Area => ({
  left: 0,
  top: 0,
  right: document.documentElement.clientWidth,
  bottom: document.documentElement.clientHeight,
});

const intersect = (a: Area, b: Area): Area => ({
  left: Math.max(a.left, b.left),
  top: Math.max(a.top, b.top),
  right: Math.min(a.right, b.right),
  bottom: Math.min(a.bottom, b.bottom),
});

/**
 * The part of the viewport in which `element` can be seen: inside every ancestor that clips its
 * overflow, up to the first fixed one (what lies beyond a fixed box does not clip it).
 */
export function visibleArea(element: Element): Area {
  let area = viewportArea();
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
      area = intersect(area, node.getBoundingClientRect());
    }
    if (style.position === 'fixed') break;
  }
  return area;
}

/**
 * While `open`, keeps the `floating` element (position: fixed) beside `anchor` by `placeBeside`,
 * inside the visible part of the anchor's scrolling area if it fits there, else inside the viewport;
 * again on every scroll and resize. The chosen side is its `data-side`; the anchor's centre,
 * measured from the box's left edge, is its `--anchor-x` (for a pointer).
 */
export function useFloatingPlacement(
  anchor: RefObject<HTMLElement>,
  floating: RefObject<HTMLElement>,
  open: boolean,
  options: PlacementOptions,
): void {
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const box = floating.current;
      const target = anchor.current;
      if (!box || !target) return;
      // Measured at 0,0 first: a transformed ancestor moves where "fixed" starts.
      box.style.left = '0px';
      box.style.top = '0px';
      const origin = box.getBoundingClientRect();
      const anchorBox = target.getBoundingClientRect();
      const placement = placeBeside(
        anchorBox,
        { width: origin.width, height: origin.height },
        [visibleArea(target), viewportArea()],
        options,
      );
      box.style.left = `${placement.left - origin.left}px`;
      box.style.top = `${placement.top - origin.top}px`;
      box.dataset.side = placement.side;
      box.style.setProperty('--anchor-x', `${anchorBox.left + anchorBox.width / 2 - placement.left}px`);
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open]);
}
