// Reply streams can deliver events faster than the screen refreshes; drawing each of them
// would spend the main thread on pictures nobody sees.

export interface FrameThrottle<T> {
  /** Applies `value` now, or with the next frame when a value was applied in this one; a newer value replaces a waiting one. */
  push(value: T): void;
  /** Applies the waiting value, if any, at once. */
  flush(): void;
  /** Drops the waiting value. */
  cancel(): void;
}

// A hidden window gets no animation frames; a timer then takes their place.
const FALLBACK_MS = 100;

/** Applies at most one value per animation frame, always the latest. */
export function frameThrottle<T>(apply: (value: T) => void): FrameThrottle<T> {
  let pending: { value: T } | null = null;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const unschedule = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
  const schedule = () => {
    frame = requestAnimationFrame(nextFrame);
    timer = setTimeout(nextFrame, FALLBACK_MS);
  };
  function nextFrame() {
    unschedule();
    if (!pending) return;
    const { value } = pending;
    pending = null;
    schedule();
    apply(value);
  }

  return {
    push(value) {
      if (frame !== null || timer !== null) {
        pending = { value };
        return;
      }
      schedule();
      apply(value);
    },
    flush() {
      const waiting = pending;
      pending = null;
      if (waiting) apply(waiting.value);
    },
    cancel() {
      pending = null;
      unschedule();
    },
  };
}
