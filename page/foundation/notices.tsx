// Toast notices. react-hot-toast brings exactly the behaviour the page wants:
// 4 s of life that pauses while the pointer is over a notice, at most 20,
// removal 1 s after leaving, newest on top with an 8 px gutter, the white box
// look, slide-and-scale motion that becomes a fade under reduced motion, and a
// polite status role.
//
// The library (with the compatibility layer it needs) is a chunk of its own: the first render
// does not wait for it. The notice area fetches it as soon as it is mounted; a notice asked
// for before it arrives is shown when it does, in order.
import { useEffect, useState } from 'preact/hooks';

export const NOTICE_LIFETIME_MS = 4000;

type NoticeLibrary = typeof import('react-hot-toast');

let loaded: NoticeLibrary | undefined;
let loading: Promise<NoticeLibrary> | undefined;

/** Fetches the notice library once; resolved at once after that. */
export function loadNotices(): Promise<NoticeLibrary> {
  loading ??= import('react-hot-toast').then((library) => (loaded = library));
  return loading;
}

/** Shows a short plain notice; the page's only way to tell the user something in passing. */
export function showNotice(text: string): void {
  if (loaded) loaded.default(text, { duration: NOTICE_LIFETIME_MS });
  else void loadNotices().then((library) => library.default(text, { duration: NOTICE_LIFETIME_MS }));
}

/** The page-wide notice area; the frame mounts it on every screen. */
export function NoticeArea() {
  const [library, setLibrary] = useState(loaded);
  useEffect(() => {
    if (library) return;
    let mounted = true;
    void loadNotices().then((arrived) => mounted && setLibrary(arrived));
    return () => {
      mounted = false;
    };
  }, []);
  if (!library) return null;
  const { Toaster } = library;
  return <Toaster position="top-center" gutter={8} toastOptions={{ duration: NOTICE_LIFETIME_MS }} />;
}
