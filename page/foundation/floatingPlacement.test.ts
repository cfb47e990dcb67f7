import { describe, expect, it } from 'vitest';
import { placeBeside, type Area, type PlacementOptions } from './floatingPlacement';

const area = (left: number, top: number, right: number, bottom: number): Area => ({ left, top, right, bottom });
const viewport = area(0, 0, 400, 800);
const list = area(0, 60, 400, 700); // under a header, above a composer
const size = { width: 200, height: 100 };
const above: PlacementOptions = { side: 'top', align: 'center', gap: 8, margin: 8 };
const below: PlacementOptions = { side: 'bottom', align: 'end', gap: 0, margin: 8 };

describe('placeBeside', () => {
  it.each([
    [
      'room above: above, centred',
      area(150, 400, 250, 420),
      [list, viewport],
      above,
      { left: 100, top: 292, side: 'top' },
    ],
    [
      'near the list top: flips below',
      area(150, 70, 250, 90),
      [list, viewport],
      above,
      { left: 100, top: 98, side: 'bottom' },
    ],
    [
      'near the left edge: shifted right',
      area(0, 400, 20, 420),
      [list, viewport],
      above,
      { left: 8, top: 292, side: 'top' },
    ],
    [
      'near the right edge: shifted left',
      area(380, 400, 400, 420),
      [list, viewport],
      above,
      { left: 192, top: 292, side: 'top' },
    ],
    [
      'end-aligned below the anchor',
      area(300, 100, 330, 120),
      [viewport],
      below,
      { left: 130, top: 120, side: 'bottom' },
    ],
    ['near the bottom: flips above', area(300, 760, 330, 780), [viewport], below, { left: 130, top: 660, side: 'top' }],
    // A list too short for either side: the viewport takes it.
    [
      'the list has no room: the viewport',
      area(150, 90, 250, 110),
      [area(0, 60, 400, 180), viewport],
      above,
      { left: 100, top: 118, side: 'bottom' },
    ],
    // Room on neither side anywhere: the roomier side, held inside.
    [
      'no room at all: held inside',
      area(150, 40, 250, 60),
      [area(0, 0, 400, 120)],
      above,
      { left: 100, top: 12, side: 'bottom' },
    ],
  ] as const)('%s', (_name, anchor, areas, options, expected) => {
    expect(placeBeside(anchor, size, areas, options)).toEqual(expected);
  });
});
