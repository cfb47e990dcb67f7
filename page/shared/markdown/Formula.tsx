import { useEffect, useState } from 'preact/hooks';
import type { Element } from 'hast';

type Typesetter = typeof import('./formulaTypeset');

let typesetter: Typesetter | null = null;
let loading: Promise<Typesetter> | null = null;

/** Loads the KaTeX chunk once; later calls share the same load. */
export function loadTypesetter(): Promise<Typesetter> {
  loading ??= import('./formulaTypeset').then(
    (module) => (typesetter = module),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

function useTypesetter(): Typesetter | null {
  const [loaded, setLoaded] = useState(typesetter);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    loadTypesetter().then(
      (module) => live && setLoaded(module),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return loaded;
}

/**
 * A formula of a message (a `formula` element from formulaSyntax.ts): typeset once KaTeX has
 * arrived, its source until then and while a block formula still lacks its closing "$$"; a
 * formula that does not parse shows its source in the error colour, the parser's message as
 * its tooltip.
 */
export function Formula({ node }: { node?: Element }) {
  const properties: Record<string, unknown> = node?.properties ?? {};
  const display = properties.display === true;
  const closed = properties.closed === true;
  const source = String(properties.source ?? '');
  const tex = node?.children[0]?.type === 'text' ? node.children[0].value : '';
  const loaded = useTypesetter();
  const kind = display ? 'formula formula-display' : 'formula';
  // Keyed by what it shows: Preact would keep a text child in an element it then fills with HTML.
  if (!loaded || !closed)
    return (
      <span key="source" class={`${kind} formula-source`}>
        {source}
      </span>
    );
  const result = loaded.typeset(tex, display);
  if ('error' in result) {
    return (
      <span key="error" class={`${kind} formula-error`} title={result.error}>
        {source}
      </span>
    );
  }
  return <span key="typeset" class={kind} dangerouslySetInnerHTML={{ __html: result.html }} />;
}
