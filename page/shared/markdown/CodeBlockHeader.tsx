import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { CheckIcon, CopyIcon } from '../../foundation/icons';

/** The clipboard text of a code block: the code in a fence without language, no final break. */
export function fencedForClipboard(code: string): string {
  return ['```', code, '```'].join('\n');
}

export const copiedDurationMs = 3000;

/** The strip above a code block: its label, any controls of the block's own, and the Copy / Copied control. */
export function CodeBlockHeader({
  label,
  code,
  children,
}: {
  label: string;
  /** The code, or a function that gives it as it is when copied (a block still streaming). */
  code: string | (() => string);
  children?: ComponentChildren;
}) {
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const copy = () => {
    // Without an asynchronous clipboard nothing is copied, but the confirmation still shows.
    navigator.clipboard
      ?.writeText(fencedForClipboard(typeof code === 'function' ? code() : code))
      .catch(() => undefined);
    setCopied(true);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(false);
    }, copiedDurationMs);
    timers.current.add(timer);
  };

  return (
    <div class="code-block-header">
      <span class="code-block-label">{label}</span>
      <span class="flex-1" />
      {children}
      <button type="button" class="code-block-copy" onClick={copy}>
        {copied ? <CheckIcon class="h-3.5 w-3.5" /> : <CopyIcon class="h-3.5 w-3.5" />}
        {copied ? 'Copied' : 'Copy'}
      </button>
    </div>
  );
}
