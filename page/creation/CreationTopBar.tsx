import { usePageActions } from '../foundation/pageState';
import { ListIcon, PlusIcon } from '../foundation/icons';
import { ModelSwitch } from '../shared/ModelSwitch';
import { NEW_APP_PATH } from './paths';

/** The creation section's header from 768 px up. */
export function CreationTopBar() {
  const { toggleAside, navigateTo } = usePageActions();
  return (
    <div class="flex items-center px-3 py-2">
      <button type="button" class="btn btn-circle btn-ghost btn-sm" aria-label="应用列表" onClick={toggleAside}>
        <ListIcon class="h-5 w-5" />
      </button>
      <div class="flex flex-1 flex-col items-center">
        <span class="font-bold">创作</span>
        <ModelSwitch />
      </div>
      <button
        type="button"
        class="btn btn-circle btn-ghost btn-sm"
        aria-label="创建应用"
        onClick={() => navigateTo(NEW_APP_PATH)}
      >
        <PlusIcon class="h-5 w-5" />
      </button>
    </div>
  );
}
