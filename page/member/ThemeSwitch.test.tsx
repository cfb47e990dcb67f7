import { act, fireEvent, screen, waitFor } from '@testing-library/preact';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeMatchMedia } from '../testing/matchMedia';
import { renderWithSession } from '../testing/session';
import { ThemeSwitch } from './ThemeSwitch';

// No stored token and no visitor id: the boot makes no calls.
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

beforeEach(() => {
  document.documentElement.removeAttribute('data-theme');
});

const themeSwitch = () => screen.getByRole('switch');
const look = () => ({
  on: themeSwitch().getAttribute('aria-checked'),
  icon: themeSwitch().querySelector('[data-icon]')?.getAttribute('data-icon'),
  track: themeSwitch().style.backgroundColor,
});

describe('ThemeSwitch', () => {
  it('on a dark desktop a first start shows the switch on, and its first click gives "light"', async () => {
    Object.assign(window, { matchMedia: fakeMatchMedia((query) => query === '(prefers-color-scheme: dark)') });
    const { state } = renderWithSession(<ThemeSwitch />);
    await waitFor(() => expect(state().theme).toBe('blue'));
    expect(look()).toEqual({ on: 'true', icon: 'sun', track: 'rgb(51, 51, 51)' });
    await act(() => {
      fireEvent.click(themeSwitch());
    });
    expect(state().theme).toBe('light');
    expect(look()).toEqual({ on: 'false', icon: 'moon', track: 'rgb(204, 204, 204)' });
  });

  it('a first start shows "blue" with the switch off and the moon, and stores "blue"', async () => {
    renderWithSession(<ThemeSwitch />);
    await waitFor(() => expect(localStorage.getItem('ts:theme')).toBe('-1:blue'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('blue');
    expect(look()).toEqual({ on: 'false', icon: 'moon', track: 'rgb(204, 204, 204)' });
    expect(themeSwitch().className).toContain('border-text-primary');
  });

  it('on gives "dark" with the sun on #333, off gives "light", never "blue" again', async () => {
    const { state } = renderWithSession(<ThemeSwitch />);
    await waitFor(() => expect(state().theme).toBe('blue'));
    await act(() => {
      fireEvent.click(themeSwitch());
    });
    expect(state().theme).toBe('dark');
    expect(localStorage.getItem('ts:theme')).toBe('-1:dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(look()).toEqual({ on: 'true', icon: 'sun', track: 'rgb(51, 51, 51)' });
    await act(() => {
      fireEvent.click(themeSwitch());
    });
    expect(state().theme).toBe('light');
    expect(localStorage.getItem('ts:theme')).toBe('-1:light');
    expect(look()).toEqual({ on: 'false', icon: 'moon', track: 'rgb(204, 204, 204)' });
  });

  it.each([
    ['-1:dark', 'true'],
    ['-1:green', 'false'],
    ['-1:light', 'false'],
  ])('a stored %s is applied unchanged and the switch shows %s', async (stored, on) => {
    localStorage.setItem('ts:theme', stored);
    renderWithSession(<ThemeSwitch />);
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe(stored.slice(3)));
    expect(themeSwitch().getAttribute('aria-checked')).toBe(on);
  });
});

describe('the entry page applies the stored theme before the page script runs', () => {
  const html = readFileSync(join(import.meta.dirname, '..', 'index.html'), 'utf8');
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]!);
  const runEntryScript = () => {
    for (const script of inline) new Function(script)();
  };

  it('has exactly one inline script, ahead of the page script', () => {
    expect(inline).toHaveLength(1);
    expect(html.indexOf('<script>')).toBeLessThan(html.indexOf('<script type="module"'));
  });

  it.each([
    ['nothing stored', null, null],
    ['a name stored for ever', '-1:dark', 'dark'],
    ['a name from the accent table', '-1:green', 'green'],
    ['a name still valid', `${Math.floor(Date.now() / 1000) + 3600}:light`, 'light'],
    ['an expired name', '1:dark', null],
    ['no expiry part', 'dark', null],
    ['an empty name', '-1:', null],
  ])('%s', (_case, stored, applied) => {
    if (stored !== null) localStorage.setItem('ts:theme', stored);
    runEntryScript();
    expect(document.documentElement.getAttribute('data-theme')).toBe(applied);
  });

  it('storage that throws leaves the page to its default', () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(runEntryScript).not.toThrow();
    expect(document.documentElement.getAttribute('data-theme')).toBeNull();
    getItem.mockRestore();
  });
});
