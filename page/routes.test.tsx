import { fireEvent, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { App } from './main';

vi.mock('./foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

beforeEach(() => {
  // Screens may call the service; nothing answers here, which they must survive.
  vi.stubGlobal('fetch', async () => new Response('', { status: 503 }));
});

function renderAt(path: string) {
  const location = memoryLocation({ path });
  return render(
    <Router hook={location.hook}>
      <App />
    </Router>,
  );
}

const notFound = () => screen.queryByText('页面不存在');
const activeEntry = () => document.querySelector('nav[data-variant=bar] [aria-current=page]')?.getAttribute('data-nav');

describe('route table', () => {
  it.each([
    ['/', 'chat'],
    ['/chat', 'chat'],
    ['/chat/42', 'chat'],
    ['/chat/new', 'chat'],
    ['/creation', 'creation'],
    ['/creation/app/new', 'creation'],
    ['/creation/app/edit?roid=3', 'creation'],
    ['/creation/app/run?roid=1', 'creation'],
    ['/member', 'member'],
  ])('%s has a screen and marks %s', (path, tab) => {
    renderAt(path);
    expect(notFound()).toBeNull();
    expect(activeEntry()).toBe(tab);
  });

  it.each(['/nope', '/chat/1/extra', '/creation/app', '/creation/app/run/9', '/member/x'])(
    '%s shows the unknown-path screen inside the frame',
    (path) => {
      renderAt(path);
      expect(notFound()).not.toBeNull();
      expect(screen.getByText('返回对话')).toBeTruthy();
      expect(document.querySelector('nav[data-variant=rail]')).not.toBeNull();
    },
  );

  it('the navigation: the bar has chat, creation, member; the rail chat, creation, then account and setting', () => {
    renderAt('/chat');
    const labels = (variant: string) =>
      [...document.querySelectorAll(`nav[data-variant=${variant}] button`)].map((b) => b.textContent);
    expect(labels('bar')).toEqual(['对话', '创作', '会员']);
    expect(labels('rail')).toEqual(['对话', '创作', '账户', '设置']);
  });

  it('"返回对话" on the unknown-path screen leads to /chat', () => {
    const location = memoryLocation({ path: '/nope', record: true });
    render(
      <Router hook={location.hook}>
        <App />
      </Router>,
    );
    fireEvent.click(screen.getByText('返回对话'));
    expect(location.history.at(-1)).toBe('/chat');
  });

  it('loads each dialog when it is first opened, keeps it mounted, in stacking order', async () => {
    renderAt('/');
    expect(screen.queryAllByRole('dialog', { hidden: true })).toEqual([]);
    const rail = document.querySelector('nav[data-variant=rail]') as HTMLElement;
    fireEvent.click(within(rail).getByText('账户'));
    await screen.findByRole('dialog', { name: '会员账户' }, { timeout: 5000 });
    fireEvent.click(within(rail).getByText('设置'));
    await screen.findByRole('dialog', { name: '设置' }, { timeout: 5000 });
    const titles = screen.getAllByRole('dialog', { hidden: true }).map((d) => d.getAttribute('aria-label'));
    expect(titles).toEqual(['设置', '会员账户']);
    // Two chunks load on first opening; each wait may take its full time on a busy machine.
  }, 20_000);
});
