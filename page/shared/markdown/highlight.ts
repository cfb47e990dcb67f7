import { refractor } from 'refractor/core';
import bash from 'refractor/bash';
import type { Root } from 'hast';
import { grammarAliases, grammarFiles } from './grammarNames';

// The shell grammar highlights inline code and unlabelled fences, so it ships with the renderer;
// every other grammar is its own chunk, fetched the first time a block names it.
refractor.register(bash);

const grammarLoaders = import.meta.glob<{ default: Parameters<typeof refractor.register>[0] }>([
  '../../../node_modules/refractor/lang/*.js',
  '!../../../node_modules/refractor/lang/bash.js',
]);
const loaderByFile = new Map<string, () => Promise<{ default: Parameters<typeof refractor.register>[0] }>>();
for (const [path, load] of Object.entries(grammarLoaders)) {
  const file = path.slice(path.lastIndexOf('/') + 1, -'.js'.length);
  loaderByFile.set(file, load);
}
const knownFiles = new Set(grammarFiles);
const pending = new Map<string, Promise<boolean>>();

/** Label of a code block: its class without the first "language-". */
export function codeLabel(className: string | undefined): string {
  return className ? className.replace('language-', '') : '';
}

/**
 * Highlighting language of a code block: the first run of letters, digits and underscores
 * after "language-"; "shell" without a class; null when the class yields no language.
 */
export function codeLanguage(className: string | undefined): string | null {
  if (!className) return 'shell';
  const at = className.indexOf('language-');
  const rest = at < 0 ? className : className.slice(at + 'language-'.length);
  const match = /^[A-Za-z0-9_]+/.exec(rest);
  return match ? match[0] : null;
}

/** The grammar file that serves a language name or alias, or null when there is none. */
export function grammarFileFor(language: string): string | null {
  const name = language.toLowerCase();
  if (Object.hasOwn(grammarAliases, name)) return grammarAliases[name];
  return knownFiles.has(name) ? name : null;
}

/** Whether `language` can be highlighted right now without loading anything. */
export function isGrammarReady(language: string): boolean {
  const file = grammarFileFor(language);
  return file !== null && refractor.registered(file);
}

/** Loads the grammar of `language` once; resolves false for a language no grammar serves. */
export function loadGrammar(language: string): Promise<boolean> {
  const file = grammarFileFor(language);
  if (file === null) return Promise.resolve(false);
  if (refractor.registered(file)) return Promise.resolve(true);
  let loading = pending.get(file);
  if (!loading) {
    const load = loaderByFile.get(file);
    loading = load
      ? load().then(
          (module) => {
            refractor.register(module.default);
            return true;
          },
          () => {
            pending.delete(file); // a failed chunk fetch may succeed on a later render
            return false;
          },
        )
      : Promise.resolve(false);
    pending.set(file, loading);
  }
  return loading;
}

/** Highlights `code` as `language`, or returns null while its grammar is not loaded (or unknown). */
export function highlightCode(code: string, language: string): Root | null {
  if (!isGrammarReady(language)) return null;
  return refractor.highlight(code, grammarFileFor(language)!) as Root;
}

/** Removes one trailing line break. */
export function withoutTrailingBreak(text: string): string {
  return text.endsWith('\n') ? text.slice(0, -1) : text;
}
