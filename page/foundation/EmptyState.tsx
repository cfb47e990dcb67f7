/** An empty tray with "No data", for lists with nothing to show. */
export function EmptyState() {
  return (
    <div class="flex flex-col items-center justify-center gap-2 py-8 text-muted">
      <svg
        viewBox="0 0 64 41"
        width="64"
        height="41"
        fill="none"
        stroke="currentColor"
        stroke-width="1.5"
        aria-hidden="true"
      >
        <ellipse cx="32" cy="33" rx="30" ry="7" fill="currentColor" fill-opacity=".08" stroke="none" />
        <path d="M55 13.5 44.4 1.6A3 3 0 0 0 42.2.6H21.8a3 3 0 0 0-2.2 1L9 13.5V23h46z" />
        <path
          d="M41.6 16.8c0-1.7 1-3 2.3-3.1H55V33a3 3 0 0 1-3 3H12a3 3 0 0 1-3-3V13.7h11.1c1.2 0 2.3 1.4 2.3 3.1s1 3 2.3 3h14.6c1.3 0 2.3-1.4 2.3-3z"
          fill="currentColor"
          fill-opacity=".06"
        />
      </svg>
      <p class="text-sm">No data</p>
    </div>
  );
}
