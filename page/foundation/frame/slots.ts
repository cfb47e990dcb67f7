import { createContext, type ComponentChildren } from 'preact';
import type { NavEntry } from './NavBar';

/**
 * Pieces that the page entry supplies to the frame so that the frame imports no feature:
 * the theme switch in the side panel header (owned by the member feature) and the
 * navigation entries with the features' addresses.
 */
export interface FrameSlots {
  themeSwitch?: ComponentChildren;
  navigation?: readonly NavEntry[];
}

export const FrameSlotsContext = createContext<FrameSlots>({});
