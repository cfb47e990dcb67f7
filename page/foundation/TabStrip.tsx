export interface Tab {
  name: string;
  label: string;
  /** Called with the tab itself when it is clicked; each dialog makes it active. */
  onSelect: (tab: Tab) => void;
}

export interface TabStripProps {
  tabs: Tab[];
  active: string;
}

/** A boxed row of tabs as wide as their labels. */
export function TabStrip({ tabs, active }: TabStripProps) {
  return (
    <div role="tablist" class="tabs tabs-box tabs-sm w-fit">
      {tabs.map((tab) => (
        <button
          key={tab.name}
          type="button"
          role="tab"
          aria-selected={tab.name === active}
          class={`tab hover:text-primary ${tab.name === active ? 'tab-active' : ''}`}
          onClick={() => tab.onSelect(tab)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
