export interface Tab {
  name: string;
  label: string;
  /**
   * Called with the tab itself when it is clicked; each dialog makes it active. Without it the
   * tab is an inert label: drawn alike, but neither a control nor a stop of the Tab key.
   */
  onSelect?: (tab: Tab) => void;
}

export interface TabStripProps {
  tabs: Tab[];
  active: string;
}

/** A boxed row of tabs as wide as their labels. */
export function TabStrip({ tabs, active }: TabStripProps) {
  if (tabs.every((tab) => !tab.onSelect)) {
    return (
      <div class="tabs tabs-box tabs-sm w-fit">
        {tabs.map((tab) => (
          <span key={tab.name} class={`tab cursor-default ${tab.name === active ? 'tab-active' : ''}`}>
            {tab.label}
          </span>
        ))}
      </div>
    );
  }
  return (
    <div role="tablist" class="tabs tabs-box tabs-sm w-fit">
      {tabs.map((tab) => (
        <button
          key={tab.name}
          type="button"
          role="tab"
          aria-selected={tab.name === active}
          class={`tab hover:text-primary-on-base ${tab.name === active ? 'tab-active' : ''}`}
          onClick={() => tab.onSelect?.(tab)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
