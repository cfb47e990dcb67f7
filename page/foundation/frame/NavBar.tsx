import type { FunctionComponent } from 'preact';
import { useEffect } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import logo from '../../assets/corvina.png';
import { ChatIcon, CreationIcon, GearIcon, PersonIcon } from '../icons';
import { usePageState, type PageState } from '../pageState';

interface Entry {
  name: string;
  label: string;
  Icon: FunctionComponent<{ class?: string }>;
  act: (state: PageState) => void;
}

const route =
  (name: string, path: string) =>
  (state: PageState): void => {
    // The mark moves first; during a reply navigateTo does nothing and the path stays.
    state.setTabValue(name);
    state.navigateTo(path);
  };

const CHAT: Entry = { name: 'chat', label: '对话', Icon: ChatIcon, act: route('chat', '/chat') };
const CREATION: Entry = { name: 'creation', label: '创作', Icon: CreationIcon, act: route('creation', '/creation') };
const MEMBER: Entry = { name: 'member', label: '会员', Icon: PersonIcon, act: route('member', '/member') };
const ACCOUNT: Entry = { name: 'account', label: '账户', Icon: PersonIcon, act: (s) => s.setShowAccount(true) };
const SETTING: Entry = { name: 'setting', label: '设置', Icon: GearIcon, act: (s) => s.setShowSetting(true) };

/** The navigation entry a path belongs to. */
export function tabForPath(path: string): string {
  if (path.startsWith('/creation')) return 'creation';
  if (path.startsWith('/member')) return 'member';
  return 'chat';
}

/**
 * Bottom bar below 768 px (chat, creation, member), left rail from 768 px
 * (logo, chat, creation; account and setting at the bottom). Both are in the
 * document and the style sheet picks one, so a resize switches at once.
 */
export function NavBar() {
  const state = usePageState();
  const [path] = useLocation();
  const { tabValue, setTabValue } = state;

  // Path watcher: the active entry follows the address.
  useEffect(() => {
    setTabValue(tabForPath(path));
  }, [path]);

  const item = (entry: Entry, variant: 'bar' | 'rail') => {
    const active = entry.name === tabValue;
    return (
      <button
        key={entry.name}
        type="button"
        data-nav={entry.name}
        aria-current={active ? 'page' : undefined}
        onClick={() => entry.act(state)}
        class={
          variant === 'bar'
            ? `flex flex-1 flex-col items-center justify-center gap-0.5 text-xs ${active ? 'text-primary' : ''}`
            : `flex w-14 flex-col items-center gap-0.5 rounded-field py-2 text-xs hover:bg-base-200 ${
                active ? 'bg-base-200 text-primary' : ''
              }`
        }
      >
        <entry.Icon class="h-6 w-6" />
        <span>{entry.label}</span>
      </button>
    );
  };

  return (
    <>
      <nav
        aria-label="主导航"
        data-variant="bar"
        class="fixed inset-x-0 bottom-0 z-20 flex h-16 border-t border-base-300 bg-base-100 md:hidden"
      >
        {[CHAT, CREATION, MEMBER].map((entry) => item(entry, 'bar'))}
      </nav>
      <nav
        aria-label="主导航"
        data-variant="rail"
        class="hidden h-full shrink-0 flex-col items-center gap-2 border-r border-base-300 bg-base-100 px-2 py-4 md:flex"
      >
        <img src={logo} alt="corvina" class="mb-4 w-12 rounded-full" />
        {[CHAT, CREATION].map((entry) => item(entry, 'rail'))}
        <div class="flex-1" />
        {[ACCOUNT, SETTING].map((entry) => item(entry, 'rail'))}
      </nav>
    </>
  );
}
