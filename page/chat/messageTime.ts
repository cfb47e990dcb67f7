const two = (n: number) => String(n).padStart(2, '0');

/** A message's time (service seconds) as a local date and time of day, "2026-12-15 19:48"; "" for none. */
export function messageTime(seconds: number | undefined): string {
  if (!seconds) return '';
  const date = new Date(seconds * 1000);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}
