// The program's version for the page build. CMake hands it over as VITE_APP_VERSION; a build or
// test run outside CMake takes package.json's copy, which CMake keeps equal to its own.
import { readFileSync } from 'node:fs';

export function takeProgramVersion() {
  if (process.env.VITE_APP_VERSION) return;
  const packageJson = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as {
    version: string;
  };
  process.env.VITE_APP_VERSION = packageJson.version;
}
