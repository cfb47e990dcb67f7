import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MarkdownBody } from './markdownRenderer';

// Mermaid needs a layout engine; jsdom has none. The drawing itself is checked in Chromium
// (e2e/chat/richReplies.test.ts); here the fake draws a marked SVG or fails like Mermaid.
const drawDiagram = vi.fn();
vi.mock('./diagramDraw', () => ({ drawDiagram: (...args: unknown[]) => drawDiagram(...args) }));

beforeEach(() => {
  drawDiagram.mockReset();
  drawDiagram.mockImplementation(async (source: string, dark: boolean) =>
    source.includes('broken')
      ? { error: 'Parse error on line 2' }
      : { svg: `<svg data-theme="${dark ? 'dark' : 'light'}"><text>${source.length}</text></svg>` },
  );
});
afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('data-theme');
});

const diagram = '```mermaid\ngraph TD\n  A[开始] --> B{是否？}\n```';

describe('a mermaid code block', () => {
  it('closed: drawn, with a switch to its source and back', async () => {
    const { container } = render(<MarkdownBody text={`图：\n\n${diagram}`} whole />);
    await waitFor(() => expect(container.querySelector('.diagram svg')).not.toBeNull());
    expect(drawDiagram).toHaveBeenCalledWith('graph TD\n  A[开始] --> B{是否？}', false, expect.any(String));
    expect(container.querySelector('.code-box')).toBeNull();

    await userEvent.click(screen.getByRole('button', { name: '源码' }));
    expect(container.querySelector('.diagram')).toBeNull();
    expect(container.querySelector('.code-box')!.textContent).toBe('graph TD\n  A[开始] --> B{是否？}');
    expect(screen.getByRole('button', { name: '源码' }).getAttribute('aria-pressed')).toBe('true');

    await userEvent.click(screen.getByRole('button', { name: '图表' }));
    expect(container.querySelector('.diagram svg')).not.toBeNull();
  });

  it('that cannot be drawn: its source and the message, never an empty box', async () => {
    const { container } = render(<MarkdownBody text={'```mermaid\ngraph TD\n  broken -->\n```'} whole />);
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toBe('图表无法绘制：Parse error on line 2');
    expect(container.querySelector('.code-box')!.textContent).toBe('graph TD\n  broken -->');
    expect(container.querySelector('.diagram')).toBeNull();
    expect(screen.queryByRole('button', { name: '源码' })).toBeNull();
  });

  it('while its block is open: shown as code, not drawn', async () => {
    const { container, rerender } = render(<MarkdownBody text="" />);
    for (let end = 1; end < diagram.length; end++) rerender(<MarkdownBody text={diagram.slice(0, end)} />);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(drawDiagram).not.toHaveBeenCalled();
    expect(container.querySelector('.diagram, .diagram-pending')).toBeNull();

    rerender(<MarkdownBody text={diagram} />);
    await waitFor(() => expect(container.querySelector('.diagram svg')).not.toBeNull());
    expect(drawDiagram).toHaveBeenCalledTimes(1);
  });

  it('drawn again in the dark theme when the page turns dark', async () => {
    const { container } = render(<MarkdownBody text={diagram} whole />);
    await waitFor(() => expect(container.querySelector('.diagram svg')!.getAttribute('data-theme')).toBe('light'));
    document.documentElement.setAttribute('data-theme', 'dark');
    document.documentElement.style.colorScheme = 'dark';
    await waitFor(() => expect(container.querySelector('.diagram svg')!.getAttribute('data-theme')).toBe('dark'));
    document.documentElement.style.colorScheme = '';
  });
});
