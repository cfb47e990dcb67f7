// A stand-in for the browser's EventSource, installed as the global `EventSource` before
// every test (setup.ts). A test drives the stream: `open()`, `emit(data)` for an event and
// `error()` for a failure; `FakeEventSource.last` is the newest stream, `opened` all of them.
// Like the browser, one object stands for the stream across its reconnects: after `error()`
// the next `emit()` is the answer of the new connection.
export class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  readonly CONNECTING = 0;
  readonly OPEN = 1;
  readonly CLOSED = 2;

  /** Every stream opened since the test began, oldest first. */
  static opened: FakeEventSource[] = [];
  static get last(): FakeEventSource {
    const last = FakeEventSource.opened[FakeEventSource.opened.length - 1];
    if (!last) throw new Error('no EventSource was opened');
    return last;
  }

  readyState = FakeEventSource.CONNECTING;
  /** The last `id` the stream sent; every later event carries it, as in the browser. */
  lastEventId = '';
  readonly withCredentials: boolean;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  constructor(
    readonly url: string,
    init?: EventSourceInit,
  ) {
    super();
    this.withCredentials = init?.withCredentials ?? false;
    FakeEventSource.opened.push(this);
  }

  /** True once the page (or error()) closed the stream. */
  get closed(): boolean {
    return this.readyState === FakeEventSource.CLOSED;
  }

  close() {
    this.readyState = FakeEventSource.CLOSED;
  }

  /** The connection is up. */
  open() {
    this.readyState = FakeEventSource.OPEN;
    this.fire(new Event('open'), this.onopen);
  }

  /**
   * Sends one event (unnamed unless `type` is given, with an `id` line when `id` is given); an
   * object goes as its JSON text. Like the browser's stream, whose events already read from
   * the network may still arrive after close(), it dispatches on a closed stream too.
   */
  emit(data: unknown, { type = 'message', id }: { type?: string; id?: string } = {}) {
    if (this.readyState === FakeEventSource.CONNECTING) this.open();
    if (id !== undefined) this.lastEventId = id;
    const text = typeof data === 'string' ? data : JSON.stringify(data);
    const event = new MessageEvent(type, { data: text, lastEventId: this.lastEventId });
    this.fire(event, type === 'message' ? this.onmessage : null);
  }

  /**
   * The stream fails. By default the connection dropped and the browser would connect again
   * (readyState CONNECTING); with `{ refused: true }` the answer was no event stream (an HTTP
   * error, a wrong type) and the stream is closed for good.
   */
  error({ refused = false }: { refused?: boolean } = {}) {
    if (!this.closed) this.readyState = refused ? FakeEventSource.CLOSED : FakeEventSource.CONNECTING;
    this.fire(new Event('error'), this.onerror);
  }

  private fire<E extends Event>(event: E, handler: ((event: E) => void) | null) {
    handler?.call(this, event);
    this.dispatchEvent(event);
  }
}
