// The version the programs under test were built with: package.json's copy of the CMake
// project version (the configure step refuses to build while the two differ).
import { readFileSync } from 'node:fs';

export const programVersion: string = (
  JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as { version: string }
).version;
