import { SidePanel } from '../foundation/frame/SidePanel';
import { TabStrip, type Tab } from '../foundation/TabStrip';
import { EmptyState } from '../foundation/EmptyState';
import { usePageActions } from '../foundation/pageState';
import { isNarrowViewport } from '../foundation/viewport';
import { useCreationState } from './creationState';
import { DISCOVER_PATH, NEW_APP_PATH, runPath } from './paths';
import type { RolesType } from './records';

/** On narrow viewports a choice in the laid-over side panel closes it first. */
function useCloseAsideWhenNarrow() {
  const { setShowAside } = usePageActions();
  return () => {
    if (isNarrowViewport()) setShowAside(false);
  };
}

function MyAppsTabs() {
  const { rolesType, setRolesType } = useCreationState();
  const select = (tab: Tab) => {
    if (tab.name !== rolesType) setRolesType(tab.name as RolesType);
  };
  const tabs: Tab[] = [
    { name: 'private', label: '我创建的', onSelect: select },
    { name: 'favorite', label: '我收藏的', onSelect: select },
  ];
  return <TabStrip tabs={tabs} active={rolesType} />;
}

function MyAppsList() {
  const { navigateTo } = usePageActions();
  const { rolesType, userRoles, favoriteRoles, activeRole } = useCreationState();
  const closeAside = useCloseAsideWhenNarrow();
  const roles = rolesType === 'private' ? userRoles : favoriteRoles;
  if (!roles.length) return <EmptyState />;
  return (
    <ul class="flex flex-col gap-1 p-2" aria-label="我的应用">
      {roles.map((role, index) => {
        const active = role.roid !== undefined && role.roid === activeRole.roid;
        return (
          <li key={role.roid ?? `at-${index}`}>
            <button
              type="button"
              aria-current={active ? 'true' : undefined}
              class={`flex w-full flex-col items-start rounded-box px-3 py-2 text-left ${
                active ? 'bg-primary text-primary-content' : 'hover:bg-base-200'
              }`}
              onClick={() => {
                if (active) return;
                closeAside();
                navigateTo(runPath(role.roid));
              }}
            >
              <span class="w-full truncate font-medium">{role.name}</span>
              <span class={`w-full truncate text-xs ${active ? '' : 'text-muted'}`}>{role.intro}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function MyAppsFooter() {
  const { navigateTo } = usePageActions();
  const closeAside = useCloseAsideWhenNarrow();
  const go = (path: string) => {
    closeAside();
    navigateTo(path);
  };
  return (
    <div class="flex gap-2 p-3">
      <button
        type="button"
        class="btn btn-sm btn-outline btn-primary min-w-0 flex-1 flex-nowrap whitespace-nowrap px-2 [&:not(:hover,:focus-visible,:active)]:text-primary-on-base"
        onClick={() => go(NEW_APP_PATH)}
      >
        创建应用
      </button>
      <button
        type="button"
        class="btn btn-sm btn-outline btn-secondary min-w-0 flex-1 flex-nowrap whitespace-nowrap px-2 [&:not(:hover,:focus-visible,:active)]:text-secondary-on-base"
        onClick={() => go(DISCOVER_PATH)}
      >
        发现应用
      </button>
    </div>
  );
}

/** The side panel of the creation section: the user's own apps and favourites. */
export function MyAppsPanel() {
  return <SidePanel header={<MyAppsTabs />} body={<MyAppsList />} footer={<MyAppsFooter />} />;
}
