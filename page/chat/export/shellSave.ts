// Handing an export to the desktop shell, which asks the user where to save it in the desktop's
// save dialog and writes it there ("saveExport" for a text, "saveExportPdf" to print the page as it
// is now to a PDF).

/** The largest text the shell takes (UTF-8 bytes). */
export const SAVE_CONTENT_LIMIT = 32 * 1024 * 1024;

/** What became of a file offered: saved under the name the user chose, the dialog cancelled, or a failure. */
export type SaveOutcome = { saved: true; name: string } | { saved: false } | { failed: string };

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** Offers `name` in the save dialog; with `content` the text is saved, without it a PDF of the page. */
export async function saveInShell(name: string, content?: string): Promise<SaveOutcome> {
  const invoke = (globalThis as { __SHELL_INVOKE__?: Invoke }).__SHELL_INVOKE__;
  if (typeof invoke !== 'function') return { failed: 'no desktop shell' };
  try {
    const answer = (await (content === undefined
      ? invoke('saveExportPdf', { name })
      : invoke('saveExport', { name, content }))) as { saved?: unknown; name?: unknown } | null;
    if (answer?.saved !== true) return { saved: false };
    return { saved: true, name: typeof answer.name === 'string' && answer.name !== '' ? answer.name : name };
  } catch (failure) {
    return { failed: String(failure) };
  }
}
