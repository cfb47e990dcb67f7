import { Component, h, type FunctionComponent } from 'preact';

// `memo` as preact/compat has it, without pulling the rest of compat (its option hooks and
// React aliases, about 2 kB Brotli) into the entry page: a function component that renders again
// only when `same` says its props changed (by default, when one prop is no longer identical).
export function memo<P extends object>(
  render: FunctionComponent<P>,
  same: (before: P, after: P) => boolean = shallowSame,
): FunctionComponent<P> {
  class Memo extends Component<P> {
    static displayName = `Memo(${render.displayName ?? render.name})`;
    override shouldComponentUpdate(next: P): boolean {
      return !same(this.props, next);
    }
    override render(props: P) {
      return h(render, props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}

function shallowSame<P extends object>(before: P, after: P): boolean {
  const a = before as Record<string, unknown>;
  const b = after as Record<string, unknown>;
  for (const key in a) if (!(key in b)) return false;
  for (const key in b) if (a[key] !== b[key]) return false;
  return true;
}
