// English relative times ("3 minutes ago", "in a day"). Each unit is rounded on its own;
// months come from days as days × 4800 / 146097 (the mean Gregorian month), years from months.

function phrase(seconds: number): string {
  const s = Math.round(seconds);
  const minutes = Math.round(seconds / 60);
  const hours = Math.round(seconds / 3600);
  const exactDays = seconds / 86400;
  const days = Math.round(exactDays);
  const exactMonths = (exactDays * 4800) / 146097;
  const months = Math.round(exactMonths);
  const years = Math.round(exactMonths / 12);
  if (s <= 44) return 'a few seconds';
  if (minutes <= 1) return 'a minute';
  if (minutes < 45) return `${minutes} minutes`;
  if (hours <= 1) return 'an hour';
  if (hours < 22) return `${hours} hours`;
  if (days <= 1) return 'a day';
  if (days < 26) return `${days} days`;
  if (months <= 1) return 'a month';
  if (months < 11) return `${months} months`;
  if (years <= 1) return 'a year';
  return `${years} years`;
}

/** The time `thenSeconds` relative to `nowSeconds`, both in Unix seconds. */
export function relativeTime(thenSeconds: number, nowSeconds: number): string {
  const difference = nowSeconds - thenSeconds;
  const text = phrase(Math.abs(difference));
  return difference < 0 ? `in ${text}` : `${text} ago`;
}
