import { createContext, type ComponentChildren } from 'preact';

/**
 * Pieces that features supply to the frame without the frame importing them:
 * the theme switch in the side panel header (owned by the member feature).
 */
export interface FrameSlots {
  themeSwitch?: ComponentChildren;
}

export const FrameSlotsContext = createContext<FrameSlots>({});
