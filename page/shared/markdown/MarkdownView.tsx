import { memo } from '../../foundation/memo';
import { useEffect, useState } from 'preact/hooks';

type Renderer = typeof import('./markdownRenderer');

let renderer: Renderer | null = null;
let rendererLoading: Promise<Renderer> | null = null;

/** Loads the renderer chunk once; later calls share the same load. */
export function loadMarkdownRenderer(): Promise<Renderer> {
  if (!rendererLoading) {
    rendererLoading = import('./markdownRenderer').then(
      (module) => (renderer = module),
      (error: unknown) => {
        rendererLoading = null;
        throw error;
      },
    );
  }
  return rendererLoading;
}

/**
 * A message text rendered as GitHub-flavoured Markdown. Until the renderer chunk has arrived
 * the text shows as it is, with its line breaks. Drawn again only when the text changes, so a
 * streaming reply does not make every other message parse its text again.
 */
export const MarkdownView = memo(function MarkdownView({
  content,
  htmlAsText = false,
}: {
  content?: string | null;
  /** Raw HTML shows as the text it is (a question shows what the user typed). */
  htmlAsText?: boolean;
}) {
  const [loaded, setLoaded] = useState<Renderer | null>(renderer);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    loadMarkdownRenderer().then(
      (module) => live && setLoaded(module),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const text = content ?? '';
  if (!loaded) return <div class="markdown-view whitespace-pre-wrap break-words">{text}</div>;
  return (
    <div class="markdown-view">
      <loaded.MarkdownBody text={text} htmlAsText={htmlAsText} />
    </div>
  );
});
