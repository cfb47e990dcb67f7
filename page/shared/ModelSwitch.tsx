import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useFloatingPlacement } from '../foundation/floatingPlacement';
import { usePageActions, useReply, useSession, type BalanceRecord } from '../foundation/pageState';
import { showNotice } from '../foundation/notices';
import { leavesRoot } from '../foundation/useOutsidePress';
import { ChevronDownIcon } from './icons';

export const OPEN_DELAY_MS = 150;
export const CLOSE_DELAY_MS = 100;
/** The models the service answers with, in the switch's order. */
export const MODELS = ['gpt-3.5-turbo', 'gpt-4'] as const;

const usedUp = (value: unknown) => value !== undefined && value !== null && Number(value) <= 0;

/** gpt-4 needs time or tokens left; a field not yet loaded does not count as used up. */
export function gpt4Refused(balance: BalanceRecord): boolean {
  return usedUp(balance.gpt4_left_time) && usedUp(balance.gpt4_left_tokens);
}

/** The model drop-down: opens after the pointer rests 0.15 s, closes 0.1 s after it leaves. */
export function ModelSwitch() {
  const { model, isReplying } = useReply();
  const { rechargeInfo } = useSession();
  const { setModel, setShowRecharge, setRechargeModel } = usePageActions();
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLUListElement>(null);
  // Centred under the button, shifted to stay inside the viewport (the top bar puts it at the edge).
  useFloatingPlacement(trigger, menu, open, { side: 'bottom', align: 'center', gap: 0, margin: 8 });
  // Opened by a click or the keyboard (not by hovering), the menu takes the focus.
  const [focusMenu, setFocusMenu] = useState(false);
  useLayoutEffect(() => {
    if (open && focusMenu) root.current?.querySelector<HTMLElement>('[role=menuitem]:not(:disabled)')?.focus();
  }, [open, focusMenu]);

  const close = () => {
    clearTimeout(timer.current);
    setOpen(false);
    setFocusMenu(false);
    if (root.current?.querySelector('[role=menu]')?.contains(document.activeElement)) trigger.current?.focus();
  };

  const later = (next: boolean, delay: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(next), delay);
  };

  const choose = (chosen: string) => {
    close();
    if (isReplying || chosen === model) return;
    if (chosen === 'gpt-4' && gpt4Refused(rechargeInfo)) {
      showNotice('请先充值 gpt-4');
      setRechargeModel('gpt-4'); // the plans of the model refused
      setShowRecharge(true);
      return;
    }
    setModel(chosen);
    showNotice(`切换模型为：${chosen}`);
  };

  return (
    <div
      ref={root}
      class="relative inline-block"
      onMouseEnter={() => {
        if (!open) setFocusMenu(false);
        later(true, OPEN_DELAY_MS);
      }}
      onMouseLeave={() => later(false, CLOSE_DELAY_MS)}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !open) return;
        event.stopPropagation();
        close();
      }}
      onFocusOut={(event) => {
        if (open && leavesRoot(root, event)) close();
      }}
    >
      <button
        ref={trigger}
        type="button"
        class="btn btn-ghost btn-xs gap-1 font-normal"
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="model-switch"
        onClick={() => {
          clearTimeout(timer.current);
          setFocusMenu(!open);
          setOpen(!open);
        }}
      >
        {model}
        <ChevronDownIcon class="h-3 w-3" />
      </button>
      {open && (
        <ul
          ref={menu}
          role="menu"
          aria-label="模型"
          class="menu fixed z-[100] w-40 rounded-box bg-base-100 p-1 text-sm shadow-lg"
        >
          {MODELS.map((entry) => (
            <li key={entry} role="none" class={entry === model ? 'menu-disabled' : ''}>
              <button type="button" role="menuitem" disabled={entry === model} onClick={() => choose(entry)}>
                {entry}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
