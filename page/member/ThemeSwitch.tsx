import { useEffect, useState } from 'preact/hooks';
import { usePageActions, useSession } from '../foundation/pageState';

const SunIcon = () => (
  <svg
    viewBox="0 0 24 24"
    width="16"
    height="16"
    fill="none"
    stroke="#f59e0b"
    stroke-width="2"
    stroke-linecap="round"
    aria-hidden="true"
    data-icon="sun"
  >
    <circle cx="12" cy="12" r="4" fill="#fbbf24" />
    <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
  </svg>
);

const MoonIcon = () => (
  <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" data-icon="moon">
    <path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z" fill="#6366f1" />
  </svg>
);

const DARK_SYSTEM = '(prefers-color-scheme: dark)';

/** Whether the desktop asks for dark, followed as it changes. */
function useSystemDark(): boolean {
  const [dark, setDark] = useState(() => window.matchMedia(DARK_SYSTEM).matches);
  useEffect(() => {
    const query = window.matchMedia(DARK_SYSTEM);
    const follow = (event: MediaQueryListEvent) => setDark(event.matches);
    setDark(query.matches);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return dark;
}

/**
 * The dark-theme switch of the side panel header: on while the dark palette is in force (sun,
 * #333 track): "dark", or any name but "light" on a dark desktop (the palette's own rule); off
 * otherwise (moon, #ccc track). Turning it off gives "light", on gives "dark"; the
 * system-following "blue" is only ever the first start's choice.
 */
export function ThemeSwitch() {
  const { theme } = useSession();
  const { setTheme } = usePageActions();
  const systemDark = useSystemDark();
  const on = theme === 'dark' || (theme !== 'light' && systemDark);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label="深色主题"
      title="深色主题"
      class="relative inline-flex h-7 w-12 shrink-0 items-center rounded-full border-2 border-text-primary transition-colors"
      style={{ backgroundColor: on ? '#333' : '#ccc' }}
      onClick={() => setTheme(on ? 'light' : 'dark')}
    >
      <span
        class={`absolute flex h-5 w-5 items-center justify-center rounded-full bg-white shadow transition-[left]
          ${on ? 'left-[calc(100%-1.375rem)]' : 'left-0.5'}`}
      >
        {on ? <SunIcon /> : <MoonIcon />}
      </span>
    </button>
  );
}
