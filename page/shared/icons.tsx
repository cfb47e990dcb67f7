// Icons of the shared parts, in the foundation's frame with the features' heavier stroke.
import { Icon, type IconProps } from '../foundation/icons';

export const ChevronDownIcon = (p: IconProps) => (
  <Icon stroke-width="2" {...p}>
    <path d="m6 9 6 6 6-6" />
  </Icon>
);
