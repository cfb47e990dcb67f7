import { useEffect, useRef } from 'preact/hooks';
import { EmptyState } from '../foundation/EmptyState';
import { CopyIcon, StopIcon } from '../foundation/icons';
import { showNotice } from '../foundation/notices';
import { isNarrowViewport } from '../foundation/viewport';
import { MarkdownView } from '../shared/markdown/MarkdownView';
import { useCreationState } from './creationState';

/**
 * The reply of the current run, rendered as a chat reply is (a growing reply re-renders only
 * its open last block), with "复制" for its Markdown source and "停止" while it streams.
 */
export function RunResultPanel() {
  const { reply, isReplying, isAsking, stopChat } = useCreationState();
  const panel = useRef<HTMLElement>(null);

  // Keep the newest text in view while it arrives.
  useEffect(() => {
    const element = panel.current;
    if (isReplying && element) element.scrollTop = element.scrollHeight;
  }, [reply, isReplying]);

  // On narrow viewports the panel stands below the form: bring it into view as a run starts.
  useEffect(() => {
    if (isReplying && isNarrowViewport()) panel.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  }, [isReplying]);

  const copy = () => {
    navigator.clipboard?.writeText(reply ?? '').catch(() => undefined);
    showNotice('已复制');
  };

  return (
    <section
      ref={panel}
      aria-label="运行结果"
      aria-busy={isAsking || isReplying}
      class="scrollbar-primary flex min-h-64 flex-col overflow-y-auto rounded-box border border-base-300 p-4 md:h-full"
    >
      {reply === undefined ? (
        isAsking ? (
          <span class="loading loading-dots m-auto text-primary" aria-label="等待回复" />
        ) : (
          <EmptyState />
        )
      ) : (
        <>
          <MarkdownView content={reply} />
          {isReplying && reply === '' && <span class="loading loading-dots text-primary" aria-label="等待回复" />}
          <div class="mt-3 flex justify-end gap-2">
            {isReplying && (
              <button
                type="button"
                class="btn btn-xs btn-outline btn-error [&:not(:hover,:focus-visible,:active)]:text-error-on-base"
                onClick={stopChat}
              >
                <StopIcon class="h-3.5 w-3.5" />
                停止
              </button>
            )}
            <button type="button" class="btn btn-xs btn-primary" onClick={copy}>
              <CopyIcon class="h-3.5 w-3.5" />
              复制
            </button>
          </div>
        </>
      )}
    </section>
  );
}
