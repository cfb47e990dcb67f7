import { describe, expect, it } from 'vitest';
import { relativeTime } from './relativeTime';

const MIN = 60;
const HOUR = 3600;
const DAY = 86400;
const now = 1_800_000_000;

describe('relativeTime', () => {
  it.each([
    [0, 'a few seconds ago'],
    [44, 'a few seconds ago'],
    [45, 'a minute ago'],
    [89, 'a minute ago'],
    [90, '2 minutes ago'],
    [3 * MIN, '3 minutes ago'],
    [44 * MIN + 29, '44 minutes ago'],
    [44 * MIN + 30, 'an hour ago'],
    [89 * MIN, 'an hour ago'],
    [90 * MIN, '2 hours ago'],
    [21 * HOUR + 29 * MIN, '21 hours ago'],
    [21 * HOUR + 30 * MIN, 'a day ago'],
    [35 * HOUR, 'a day ago'],
    [36 * HOUR, '2 days ago'],
    [25 * DAY + 11 * HOUR, '25 days ago'],
    [25 * DAY + 12 * HOUR, 'a month ago'],
    [45 * DAY, 'a month ago'],
    [46 * DAY, '2 months ago'],
    [319 * DAY, '10 months ago'],
    [320 * DAY, 'a year ago'],
    [547 * DAY, 'a year ago'],
    [548 * DAY, '2 years ago'],
    [3650 * DAY, '10 years ago'],
  ])('%i seconds in the past: %s', (age, text) => {
    expect(relativeTime(now - age, now)).toBe(text);
  });

  it.each([
    [30, 'in a few seconds'],
    [3 * MIN, 'in 3 minutes'],
    [2 * DAY, 'in 2 days'],
  ])('%i seconds ahead: %s', (ahead, text) => {
    expect(relativeTime(now + ahead, now)).toBe(text);
  });
});
