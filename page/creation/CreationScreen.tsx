import type { ComponentChildren } from 'preact';
import { MainPane } from '../foundation/frame/MainPane';
import { MobileTopBar } from '../foundation/frame/MobileTopBar';
import { SidePanel } from '../foundation/frame/SidePanel';

/** The creation section's two-pane frame around the routed creation view. */
export function CreationScreen({ children }: { children?: ComponentChildren }) {
  return (
    <>
      <SidePanel body={<div class="p-3 text-sm text-base-content/60">我的应用</div>} />
      <MainPane
        header={<div class="p-3 text-center font-bold">创作</div>}
        body={
          <>
            <MobileTopBar label="创作" />
            {children}
          </>
        }
      />
    </>
  );
}

/** Stands in for a creation view until it is built. */
export function CreationPlaceholder({ title }: { title: string }) {
  return <div class="p-6 text-base-content/60">{title}</div>;
}
