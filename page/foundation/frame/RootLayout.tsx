import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { NoticeArea } from '../notices';
import { useSession } from '../pageState';
import { isInShell, settings } from '../serviceClient';
import { onDemand } from '../onDemand';
import { LoadingOverlay } from './LoadingOverlay';
import { NavBar, type NavEntry } from './NavBar';
import { ServiceUnreachableBanner } from './ServiceUnreachableBanner';
import { FrameSlotsContext } from './slots';

// What the desktop asks of the page: only inside the shell, so its code is fetched only there.
const DesktopRequests = onDemand(
  () => import('./DesktopRequests').then((module) => module.DesktopRequests),
  () => isInShell(),
);
// Only inside WeChat on the portal's domain.
const InWechatHint = onDemand(() => import('./InWechatHint').then((module) => module.InWechatHint));

export interface RootLayoutProps {
  /** The four dialogs, in stacking order (later ones lie on top). */
  dialogs?: ComponentChildren;
  /** The theme switch for the side panel header. */
  themeSwitch?: ComponentChildren;
  /** The navigation entries, in order; the first route entry is the home. */
  navigation: readonly NavEntry[];
  /** The routed screen. */
  children?: ComponentChildren;
}

/**
 * The frame every screen stands in: notices, the always-mounted dialogs, and a
 * viewport-sized container holding the banner of an unreachable service, the navigation and
 * the routed screen, all
 * inside the loading overlay. Inside WeChat on the portal's domain it shows
 * only the hint to open the page in a browser.
 */
export function RootLayout({ dialogs, themeSwitch, navigation, children }: RootLayoutProps) {
  const { isInWechat } = useSession();
  const slots = useMemo(() => ({ themeSwitch, navigation }), [themeSwitch, navigation]);

  if (isInWechat && window.location.origin.includes(settings.serviceDomain)) {
    return (
      <>
        <NoticeArea />
        <InWechatHint />
      </>
    );
  }

  return (
    <FrameSlotsContext.Provider value={slots}>
      <LoadingOverlay>
        <NoticeArea />
        <DesktopRequests />
        {dialogs}
        <div class="flex h-dvh w-full flex-col overflow-hidden bg-base-100 text-base-content">
          <ServiceUnreachableBanner />
          <div class="flex min-h-0 w-full flex-1 flex-col md:flex-row">
            <NavBar entries={navigation} />
            <div class="flex min-h-0 min-w-0 flex-1">{children}</div>
          </div>
        </div>
      </LoadingOverlay>
    </FrameSlotsContext.Provider>
  );
}
