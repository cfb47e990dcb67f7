import { memo } from '../foundation/memo';
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { usePageActions } from '../foundation/pageState';
import { useChatState } from './chatState';
import { MessageItem } from './MessageItem';
import { DEFAULT_MODEL, type MessageRecord } from './records';
import { takeShownMessage } from './search/shownMessage';

// Only the messages near the view are drawn as bubbles with rendered Markdown. Every other message
// stands as its plain text in a box of its last drawn (or an estimated) height, and these outlines
// come in runs of up to OUTLINE_RUN whose layout and paint the browser skips while they are off
// screen (`content-visibility: auto`). So the page's cost does not grow with the conversation, while
// the browser's find still reaches every message and a selection copies their text.

/** How far above and below the visible part messages are drawn, in heights of the visible part. */
const NEAR = 1;
/** A view within this many pixels of the end counts as at the end. */
const END_SLACK = 24;
/** Outlines per skipped run: few runs for the browser to watch, little text to lay out when one shows. */
const OUTLINE_RUN = 25;
/** The space between two messages (the list's `gap-3`). */
const GAP = 12;

/** A first guess at the height of a message never drawn: its lines at the bubble's width. */
export function estimatedHeight(content: string): number {
  let lines = 0;
  for (const line of content.split('\n')) lines += 1 + Math.floor(line.length / 60);
  return 72 + lines * 28;
}

type Heights = WeakMap<MessageRecord, number>;
const heightOf = (heights: Heights, message: MessageRecord) =>
  heights.get(message) ?? estimatedHeight(message.content ?? '');

interface DrawnRange {
  start: number;
  /** One past the last drawn message. */
  end: number;
}

/** A part of the list: one drawn message, or a run of outlines. */
interface Segment {
  from: number;
  to: number;
  drawn: boolean;
}

/** The list's parts: drawn messages singly, the others in runs aligned to OUTLINE_RUN. */
function segmentsOf(from: number, to: number, range: DrawnRange): Segment[] {
  const parts: Segment[] = [];
  let index = from;
  while (index < to) {
    if (index >= range.start && index < range.end) {
      parts.push({ from: index, to: index + 1, drawn: true });
      index += 1;
      continue;
    }
    let next = Math.min(to, (Math.floor(index / OUTLINE_RUN) + 1) * OUTLINE_RUN);
    if (index < range.start) next = Math.min(next, range.start);
    parts.push({ from: index, to: next, drawn: false });
    index = next;
  }
  return parts;
}

/** Whether `next` is `previous` with only its last entry replaced or entries added after it. */
function continues(previous: MessageRecord[], next: MessageRecord[]): boolean {
  if (previous.length === 0 || next.length < previous.length) return false;
  for (let i = 0; i < previous.length - 1; i++) if (previous[i] !== next[i]) return false;
  return true;
}

/** The scrolling box that holds the list (the main pane's body). */
function scrollerOf(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

type Track = (element: HTMLElement, segment: Segment | null) => void;

interface SegmentProps {
  segment: Segment;
  messages: MessageRecord[];
  heights: Heights;
  track: Track;
}

/** For the last message, when it is a reply: the question it answers, which "重新生成" asks again. */
function askedAgain(messages: MessageRecord[], index: number): string | undefined {
  if (index !== messages.length - 1 || messages[index]!.from !== 2) return undefined;
  for (let at = index - 1; at >= 0; at--) if (messages[at]!.from === 1) return messages[at]!.content ?? undefined;
  return undefined;
}

const SegmentView = memo(
  function SegmentView({ segment, messages, heights, track }: SegmentProps) {
    // The part's element is tracked while it stands; re-rendering the same part keeps it.
    const mounted = useRef<HTMLElement | null>(null);
    const ref = useCallback(
      (element: HTMLElement | null) => {
        if (mounted.current) track(mounted.current, null);
        mounted.current = element;
        if (element) track(element, segment);
      },
      [segment.from, segment.to, segment.drawn, track],
    );
    if (segment.drawn) {
      return (
        <div ref={ref} data-index={segment.from}>
          <MessageItem message={messages[segment.from]!} askedAgain={askedAgain(messages, segment.from)} />
        </div>
      );
    }
    const outlines = [];
    let total = 0;
    for (let index = segment.from; index < segment.to; index++) {
      const message = messages[index]!;
      const height = heightOf(heights, message);
      total += height + (index > segment.from ? GAP : 0);
      outlines.push(
        <div
          key={index}
          data-index={index}
          class="message-outline overflow-hidden whitespace-pre-wrap break-words px-4 text-muted"
          style={{ height: `${height}px` }}
        >
          {message.content ?? ''}
        </div>,
      );
    }
    return (
      <div
        ref={ref}
        class="flex flex-col gap-3"
        style={{ contentVisibility: 'auto', containIntrinsicSize: `0 ${total}px` }}
      >
        {outlines}
      </div>
    );
  },
  (before, after) => {
    const a = before.segment;
    const b = after.segment;
    if (a.from !== b.from || a.to !== b.to || a.drawn !== b.drawn) return false;
    // The part that held the last message draws it again when it is the last no longer, or again.
    if (a.to >= before.messages.length !== b.to >= after.messages.length) return false;
    for (let i = b.from; i < b.to; i++) if (before.messages[i] !== after.messages[i]) return false;
    return true;
  },
);

interface PartsProps {
  messages: MessageRecord[];
  count: number;
  range: DrawnRange;
  heights: Heights;
  track: Track;
}

// The entries before the last one: a streamed reply replaces only the last entry, so each of its
// events passes over these without rendering any of them again.
const SettledParts = memo(
  function SettledParts({ messages, count, range, heights, track }: PartsProps) {
    return (
      <>
        {segmentsOf(0, count, range).map((segment) => (
          <SegmentView
            key={`${segment.drawn ? 'm' : 'o'}${segment.from}`}
            segment={segment}
            messages={messages}
            heights={heights}
            track={track}
          />
        ))}
      </>
    );
  },
  (before, after) => {
    if (before.count !== after.count || before.range !== after.range) return false;
    for (let i = 0; i < after.count; i++) if (before.messages[i] !== after.messages[i]) return false;
    return true;
  },
);

/** The drawn range for a list shown anew: from its end up, about one and a half views' worth. */
function rangeAtEnd(messages: MessageRecord[], heights: Heights, viewHeight: number): DrawnRange {
  let start = messages.length;
  let filled = 0;
  while (start > 0 && (filled < viewHeight * 1.5 || messages.length - start < 2)) {
    start -= 1;
    filled += heightOf(heights, messages[start]!);
  }
  return { start, end: messages.length };
}

/** The messages of the open conversation, and the bottom anchor after them. */
export function MessageList() {
  const { messages, bottomAnchor, conversationMissing, newConversation } = useChatState();
  const { setModel } = usePageActions();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const list = useRef<HTMLDivElement>(null);
  const heights = useRef<Heights>(new WeakMap()).current;

  // What the list shows and how it follows the end, kept across renders.
  const view = useRef({
    messages: [] as MessageRecord[],
    range: { start: 0, end: 0 } as DrawnRange,
    /** The view follows the end of the list until the user scrolls away from it. */
    pinned: true,
    /** The box's scroll position as last seen or set here, to tell which way a scroll went. */
    lastTop: 0,
    /** The box's scroll height when a move was last noted. */
    lastHeight: Infinity,
    scroller: null as HTMLElement | null,
    parts: new Map<HTMLElement, Segment>(),
    /** A drawn message on screen and its top before the drawn range changed, to keep it in place. */
    anchor: null as { element: HTMLElement; top: number } | null,
    resize: null as ResizeObserver | null,
    /** A message asked for (a search result): brought into view, its match marked, once drawn. */
    reveal: null as { index: number; query: string } | null,
  }).current;

  // The scrolling box, found again whenever the one known no longer holds the list (the frame
  // drew its pane anew) and, when `retry`, if none inside the page was found before.
  const scroller = useCallback((retry = false): HTMLElement | null => {
    const own = list.current;
    if (!own) return view.scroller;
    const known = view.scroller;
    const fallback = known === document.documentElement || known === document.body;
    if (!known || !known.contains(own) || (retry && fallback)) {
      view.scroller = scrollerOf(own);
      if (view.scroller !== known) {
        if (known) view.resize?.unobserve(known);
        view.resize?.observe(view.scroller);
      }
    }
    return view.scroller;
  }, []);

  // A list shown anew (a load, a new conversation) is drawn from its end; a growing one keeps
  // its range, extended to the new entries when it reached the end.
  if (view.messages !== messages) {
    const previous = view.messages;
    const atEnd = view.range.end >= previous.length;
    const viewHeight = view.scroller?.clientHeight || innerHeight;
    const added = messages.length - previous.length;
    const shown = takeShownMessage(messages);
    // The end last seen belongs to the list shown before.
    if (shown || !continues(previous, messages)) view.lastHeight = Infinity;
    if (shown) {
      // Drawn around the asked-for message, wherever it lies; the view goes there once laid out.
      view.range = {
        start: Math.max(0, shown.index - 2),
        end: Math.min(messages.length, shown.index + 3),
      };
      view.pinned = false;
      view.reveal = shown;
    } else if (!continues(previous, messages) || added > 2) {
      view.range = rangeAtEnd(messages, heights, viewHeight);
      view.pinned = true;
    } else if (added > 0) {
      // A question asked or a reply begun: the user is at work at the end.
      view.pinned = true;
      view.range = atEnd
        ? { start: view.range.start, end: messages.length }
        : rangeAtEnd(messages, heights, viewHeight);
    }
    view.messages = messages;
  }

  // Which way the view last moved: up away from the end lets go; down to the end holds again.
  // The end is also the one last seen here: a busy page may lay out more of a growing reply
  // before the scroll event of a move to the end comes, and that move still reached the end.
  const noteMove = useCallback((box: HTMLElement) => {
    const top = box.scrollTop;
    const bottom = top + box.clientHeight;
    const distance = Math.min(box.scrollHeight, view.lastHeight) - bottom;
    if (distance <= END_SLACK) view.pinned ||= top > view.lastTop;
    else if (top < view.lastTop) view.pinned = false;
    view.lastTop = top;
    view.lastHeight = box.scrollHeight;
  }, []);

  const followEnd = useCallback(() => {
    const box = scroller();
    if (box && view.pinned) {
      box.scrollTop = box.scrollHeight;
      view.lastTop = box.scrollTop;
    }
  }, []);

  // The drawn range follows the view: the messages within one view's height of it. The parts are
  // found by bisection over their boxes, a message inside a run of outlines by its known height.
  const followView = useCallback(() => {
    const box = scroller();
    const shown = view.messages;
    const count = shown.length;
    if (!box || count === 0) return;
    const bounds = box.getBoundingClientRect();
    if (bounds.height === 0) return;
    const parts = [...view.parts].map(([element, segment]) => ({ element, segment }));
    parts.sort((a, b) => a.segment.from - b.segment.from);
    const covered = parts.reduce((sum, part) => sum + part.segment.to - part.segment.from, 0);
    if (covered !== count) return;
    const indexAt = (y: number) => {
      let low = 0;
      let high = parts.length - 1;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (parts[middle]!.element.getBoundingClientRect().bottom > y) high = middle;
        else low = middle + 1;
      }
      const { segment, element } = parts[low]!;
      let top = element.getBoundingClientRect().top;
      for (let index = segment.from; index < segment.to - 1; index++) {
        top += heightOf(heights, shown[index]!) + GAP;
        if (top > y) return index;
      }
      return segment.to - 1;
    };
    const start = indexAt(bounds.top - bounds.height * NEAR);
    const end = view.pinned ? count : Math.max(indexAt(bounds.bottom + bounds.height * NEAR) + 1, start + 1);
    if (start === view.range.start && end === view.range.end) return;
    // Messages leaving the drawn range keep their drawn height as their outline's; a drawn message
    // that stays on screen keeps its place.
    view.anchor = null;
    for (const { segment, element } of parts) {
      if (!segment.drawn) continue;
      if (segment.from < start || segment.from >= end) {
        heights.set(shown[segment.from]!, element.offsetHeight);
      } else if (!view.pinned && !view.anchor) {
        const top = element.getBoundingClientRect().top;
        if (top >= bounds.top) view.anchor = { element, top };
      }
    }
    view.range = { start, end };
    redraw(0);
  }, []);

  const track = useCallback<Track>((element, segment) => {
    if (segment) {
      view.parts.set(element, segment);
    } else {
      view.parts.delete(element);
    }
  }, []);

  // A drawn message that stayed on screen while the range changed above it stays where it was.
  useLayoutEffect(() => {
    const anchor = view.anchor;
    view.anchor = null;
    const box = scroller();
    if (anchor && box && anchor.element.isConnected) {
      box.scrollTop += anchor.element.getBoundingClientRect().top - anchor.top;
      view.lastTop = box.scrollTop;
    }
  });

  // The view stays at the end while the user leaves it there: after every change of the list and
  // of its size (a reply growing, Markdown or highlighting arriving late, the box resized). A
  // scroll upwards away from the end lets go; coming back down to the end holds again. The end
  // coming up to the view (content above shrinking, the position clamped) is no coming back.
  useLayoutEffect(() => {
    // Scroll events do not bubble: caught on their way down, from whichever box is the list's now.
    let frame = 0;
    const onScroll = (event: Event) => {
      const box = scroller();
      const target = event.target === document ? document.scrollingElement : event.target;
      if (!box || target !== box) return;
      noteMove(box);
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          followView();
        });
      }
    };
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    if (typeof ResizeObserver === 'function') {
      view.resize = new ResizeObserver(() => {
        // A move to the end whose scroll event is still to come counts before the layout follows.
        const box = scroller(true);
        if (box) noteMove(box);
        followEnd();
        followView();
      });
      if (list.current) view.resize.observe(list.current);
      const box = scroller(true);
      if (box) view.resize.observe(box);
    }
    return () => {
      document.removeEventListener('scroll', onScroll, { capture: true });
      cancelAnimationFrame(frame);
      view.resize?.disconnect();
      view.resize = null;
    };
  }, []);

  // The selection follows the last message shown; then the newest text comes into view.
  useLayoutEffect(() => {
    const reveal = view.reveal;
    view.reveal = null;
    const element = reveal && list.current?.querySelector<HTMLElement>(`[data-index="${reveal.index}"]`);
    const box = scroller();
    if (reveal && element && box) {
      element.scrollIntoView({ block: 'center' });
      void import('./search/markMatch').then((module) => module.markMatch(element, reveal.query, box));
    } else followEnd();
    followView();
  }, [messages]);
  useEffect(() => {
    const last = messages[messages.length - 1];
    setModel(last?.model ? String(last.model) : DEFAULT_MODEL);
  }, [messages]);

  const lastIndex = messages.length - 1;
  const range = view.range;
  const lastDrawn = lastIndex >= range.start && lastIndex < range.end;
  return (
    <div ref={list} class="mx-auto flex w-full max-w-3xl flex-col gap-3 px-4 pb-16 pt-4 [overflow-anchor:none] md:py-8">
      <SettledParts messages={messages} count={Math.max(0, lastIndex)} range={range} heights={heights} track={track} />
      {lastIndex >= 0 && (
        <SegmentView
          key={`${lastDrawn ? 'm' : 'o'}${lastIndex}`}
          segment={{ from: lastIndex, to: lastIndex + 1, drawn: lastDrawn }}
          messages={messages}
          heights={heights}
          track={track}
        />
      )}
      {conversationMissing && messages.length === 0 && (
        <div class="flex flex-col items-center gap-3 py-16 text-center" data-testid="conversation-missing">
          <p class="text-lg font-bold">会话不存在</p>
          <p class="text-sm text-muted">它可能已被删除，或者地址有误。</p>
          <button type="button" class="btn btn-primary btn-sm" onClick={newConversation}>
            新建会话
          </button>
        </div>
      )}
      <div ref={bottomAnchor} />
    </div>
  );
}
