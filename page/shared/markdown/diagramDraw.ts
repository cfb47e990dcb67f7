// The Mermaid chunk: loaded the first time a reply holds a closed "mermaid" code block.
import mermaid from 'mermaid';

export type Drawn = { svg: string } | { error: string };

// Mermaid's settings are global, so drawings are made one after another, each with its theme.
let queue: Promise<unknown> = Promise.resolve();
let drawings = 0;
// A diagram drawn again (its message scrolled back into view, the same source in another
// message) takes the earlier drawing.
const cache = new Map<string, Promise<Drawn>>();
const CACHE_SIZE = 100;

function draw(source: string, dark: boolean, font: string): Promise<Drawn> {
  const id = `mermaid-diagram-${(drawings += 1)}`;
  const job = queue.then(async (): Promise<Drawn> => {
    mermaid.initialize({
      startOnLoad: false,
      // Labels are plain text (no HTML, no scripts, no links that act), nothing is fetched.
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      theme: dark ? 'dark' : 'default',
      fontFamily: font,
      suppressErrorRendering: true,
    });
    try {
      const { svg } = await mermaid.render(id, source);
      return { svg };
    } catch (error) {
      return { error: error instanceof Error ? error.message : String(error) };
    } finally {
      // A failed drawing may leave its scratch element behind.
      document.getElementById(`d${id}`)?.remove();
    }
  });
  queue = job.catch(() => undefined);
  return job;
}

/** `source` drawn as an SVG text in the light or dark theme, or Mermaid's message when it cannot be. */
export function drawDiagram(source: string, dark: boolean, font: string): Promise<Drawn> {
  const key = `${dark ? 'D' : 'L'}${font}\n${source}`;
  let drawn = cache.get(key);
  if (!drawn) {
    drawn = draw(source, dark, font);
    if (cache.size >= CACHE_SIZE) cache.delete(cache.keys().next().value!);
    cache.set(key, drawn);
  }
  return drawn;
}
