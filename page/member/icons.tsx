// The member screen's icons (24 px grid, stroke follows the text colour).
import { Icon, type IconProps } from '../foundation/icons';

/** A filled head and shoulders. */
export const SilhouetteIcon = (p: IconProps) => (
  <Icon {...p} fill="currentColor" stroke="none">
    <circle cx="12" cy="8" r="4.5" />
    <path d="M3 21c0-4.4 4-7.5 9-7.5s9 3.1 9 7.5z" />
  </Icon>
);

export const CrownIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M3.5 8l4 4 4.5-6.5 4.5 6.5 4-4-1.8 10H5.3z" />
    <path d="M5.5 21h13" />
  </Icon>
);
