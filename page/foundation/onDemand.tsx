import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useOverlays, type OverlayState } from './pageState';

/**
 * A component whose code lives in its own chunk: the chunk is fetched the first
 * time `wanted` holds (for a dialog, its show flag), and the component stays
 * mounted from then on, so a dialog keeps its contents while hidden. The entry
 * page thus carries none of the dialogs' code before its first render. Props
 * are handed through.
 */
export function onDemand<Props extends object = object>(
  load: () => Promise<ComponentType<Props>>,
  wanted?: (overlays: OverlayState) => boolean,
): FunctionComponent<Props> {
  let loaded: ComponentType<Props> | undefined;
  let loading: Promise<ComponentType<Props>> | undefined;

  return function OnDemand(props: Props) {
    // Without `wanted` it reads no state, so nothing but its own loading renders it again.
    const want = wanted ? wanted(useOverlays()) : true;
    const [Component, setComponent] = useState<ComponentType<Props> | undefined>(() => loaded);
    const [attempt, setAttempt] = useState(0);

    useEffect(() => {
      if (Component || !want) return;
      let live = true;
      loading ??= load();
      loading.then(
        (component) => {
          loaded = component;
          if (live) setComponent(() => component);
        },
        () => {
          // A chunk that failed to arrive is asked for again a little later.
          loading = undefined;
          if (live) setTimeout(() => live && setAttempt((n) => n + 1), 2000);
        },
      );
      return () => {
        live = false;
      };
    }, [want, Component, attempt]);

    return Component ? <Component {...props} /> : null;
  };
}
