// Toast notices. react-hot-toast brings exactly the behaviour the page wants:
// 4 s of life that pauses while the pointer is over a notice, at most 20,
// removal 1 s after leaving, newest on top with an 8 px gutter, the white box
// look, slide-and-scale motion that becomes a fade under reduced motion, and a
// polite status role.
import toast, { Toaster } from 'react-hot-toast';

export const NOTICE_LIFETIME_MS = 4000;

/** Shows a short plain notice; the page's only way to tell the user something in passing. */
export function showNotice(text: string): void {
  toast(text, { duration: NOTICE_LIFETIME_MS });
}

/** The page-wide notice area; the frame mounts it on every screen. */
export function NoticeArea() {
  return <Toaster position="top-center" gutter={8} toastOptions={{ duration: NOTICE_LIFETIME_MS }} />;
}
