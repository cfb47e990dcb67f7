import { useEffect, useState } from 'preact/hooks';
import { EmptyState } from '../foundation/EmptyState';
import { usePageActions, useSession } from '../foundation/pageState';
import { listRoles } from '../foundation/serviceClient';
import { runPath } from './paths';
import { roleList, tagBadges, type RoleRecord } from './records';

/** The public apps as cards; loaded anew every time the screen is shown (and for a new session). */
export function DiscoverScreen() {
  const { token } = useSession();
  const { setShowLoading, navigateTo } = usePageActions();
  const [roles, setRoles] = useState<RoleRecord[]>([]);

  useEffect(() => {
    if (!token) return; // a first visit signs in anonymously first
    let shown = true;
    void (async () => {
      setShowLoading(true);
      const answer = await listRoles({ type: 'public' });
      setShowLoading(false);
      if (shown && answer.code === 0) setRoles(roleList(answer.data));
    })();
    return () => {
      shown = false;
    };
  }, [token]);

  if (!roles.length) {
    return (
      <div class="mt-32">
        <EmptyState />
      </div>
    );
  }
  return (
    <ul class="grid grid-cols-1 gap-4 p-4 md:grid-cols-3" aria-label="应用市场">
      {roles.map((role, index) => (
        <li key={role.roid ?? `at-${index}`} class="min-w-0">
          <button
            type="button"
            class="card card-border h-full w-full cursor-pointer bg-base-100 p-4 text-left hover:border-primary"
            onClick={() => navigateTo(runPath(role.roid))}
          >
            <span class="truncate font-bold">{role.name}</span>
            <span class="truncate text-sm text-muted">{role.intro}</span>
            <span class="mt-2 flex flex-wrap gap-1">
              {tagBadges(role.tags).map((badge, at) => (
                <span key={at} class="badge badge-sm badge-soft badge-primary whitespace-pre dark:text-primary-on-base">
                  {badge}
                </span>
              ))}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}
