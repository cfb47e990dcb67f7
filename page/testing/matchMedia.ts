// A matchMedia for jsdom, which has none.
/** The answer of the fake matchMedia: no query matches unless a test says otherwise. */
export function fakeMatchMedia(matches: (query: string) => boolean = () => false) {
  return (query: string): MediaQueryList =>
    ({
      matches: matches(query),
      media: query,
      onchange: null,
      addEventListener() {},
      removeEventListener() {},
      addListener() {},
      removeListener() {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
