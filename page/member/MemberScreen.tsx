import type { FunctionComponent } from 'preact';
import { GearIcon, PersonIcon } from '../foundation/icons';
import { usePageActions, useSession, type PageActions } from '../foundation/pageState';
import { CrownIcon, SilhouetteIcon } from './icons';

interface Entry {
  label: string;
  Icon: FunctionComponent<{ class?: string }>;
  open: (actions: PageActions) => void;
}

const ENTRIES: Entry[] = [
  { label: '会员账户', Icon: PersonIcon, open: (s) => s.setShowAccount(true) },
  { label: '会员充值', Icon: CrownIcon, open: (s) => s.setShowRecharge(true) },
  { label: '设置', Icon: GearIcon, open: (s) => s.setShowSetting(true) },
];

/** "/member", the narrow viewports' way to the account, recharge and settings dialogs. */
export function MemberScreen() {
  const { user } = useSession();
  const actions = usePageActions();
  const signedIn = Boolean(user.phone);
  return (
    <div class="scrollbar-primary flex h-full w-full flex-col overflow-y-auto pb-20">
      <header class="flex flex-col items-center gap-1 bg-base-200 px-4 py-8 text-center">
        <SilhouetteIcon class="h-16 w-16 text-base-content/40" />
        <p class="font-bold">{signedIn ? user.phone : '匿名用户'}</p>
        <p class="text-sm text-muted">{signedIn ? '已登录' : '未登录'}</p>
      </header>
      <ul>
        {ENTRIES.map(({ label, Icon, open }) => (
          <li key={label} class="border-b border-base-300">
            <button
              type="button"
              class="flex w-full items-center gap-3 px-5 py-4 text-left hover:bg-base-200"
              onClick={() => open(actions)}
            >
              <Icon class="h-6 w-6" />
              <span>{label}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
