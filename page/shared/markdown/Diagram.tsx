import { useEffect, useState } from 'preact/hooks';
import { CodeBlockHeader } from './CodeBlockHeader';
import type { Drawn } from './diagramDraw';

type Drawer = typeof import('./diagramDraw');

let loading: Promise<Drawer> | null = null;

/** Loads the Mermaid chunk once; later calls share the same load. */
export function loadDiagramDrawer(): Promise<Drawer> {
  loading ??= import('./diagramDraw').catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

function isDark(): boolean {
  return getComputedStyle(document.documentElement).colorScheme === 'dark';
}

/** Whether the page shows its dark palette: the chosen theme, or the system's for a theme that follows it. */
function usePageDark(): boolean {
  const [dark, setDark] = useState(isDark);
  useEffect(() => {
    const update = () => setDark(isDark());
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const system = matchMedia('(prefers-color-scheme: dark)');
    system.addEventListener?.('change', update);
    update();
    return () => {
      observer.disconnect();
      system.removeEventListener?.('change', update);
    };
  }, []);
  return dark;
}

/**
 * A closed "mermaid" code block: drawn as a diagram in the page's theme, with a switch to its
 * source. Until the drawing is ready the source shows; a diagram that cannot be drawn shows its
 * source and Mermaid's message.
 */
export function Diagram({ code, source }: { code: string; source: preact.ComponentChildren }) {
  const dark = usePageDark();
  const [showSource, setShowSource] = useState(false);
  const [drawn, setDrawn] = useState<{ code: string; dark: boolean; result: Drawn } | null>(null);
  useEffect(() => {
    let live = true;
    const font = getComputedStyle(document.body).fontFamily;
    loadDiagramDrawer()
      .then((drawer) => drawer.drawDiagram(code, dark, font))
      .catch((error: unknown) => ({ error: error instanceof Error ? error.message : String(error) }))
      .then((result) => live && setDrawn({ code, dark, result }));
    return () => {
      live = false;
    };
  }, [code, dark]);

  const result = drawn?.code === code ? drawn.result : null;
  const svg = result && 'svg' in result ? result.svg : null;
  const error = result && 'error' in result ? result.error : null;
  return (
    <div class="code-block diagram-block">
      <CodeBlockHeader label="mermaid" code={code}>
        {svg !== null && (
          <span class="diagram-switch" role="group" aria-label="图表显示">
            <button type="button" aria-pressed={!showSource} onClick={() => setShowSource(false)}>
              图表
            </button>
            <button type="button" aria-pressed={showSource} onClick={() => setShowSource(true)}>
              源码
            </button>
          </span>
        )}
      </CodeBlockHeader>
      {svg !== null && !showSource ? (
        <div class="diagram" role="img" aria-label="Mermaid 图表" dangerouslySetInnerHTML={{ __html: svg }} />
      ) : (
        source
      )}
      {error !== null && (
        <p class="diagram-error" role="alert">
          图表无法绘制：{error}
        </p>
      )}
      {result === null && <p class="diagram-pending">正在绘制图表…</p>}
    </div>
  );
}
