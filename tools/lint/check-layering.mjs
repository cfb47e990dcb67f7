// Proves that ESLint holds the page's layering: each import below is linted as if it stood
// in the named file, and must be refused (or allowed) by import-x/no-restricted-paths.
import { ESLint } from 'eslint';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const cases = [
  // [file the import stands in, import, refused?]
  ['page/foundation/frame/Probe.tsx', '../../chat/ChatScreen', true],
  ['page/foundation/Probe.ts', '../member/ThemeSwitch', true],
  ['page/foundation/Probe.ts', '../main', true],
  ['page/testing/Probe.ts', '../creation/CreationScreen', true],
  ['page/chat/Probe.ts', '../member/ThemeSwitch', true],
  ['page/chat/Probe.ts', '../creation/CreationScreen', true],
  ['page/member/Probe.ts', '../chat/ChatScreen', true],
  ['page/creation/Probe.ts', '../chat/ChatScreen', true],
  ['page/creation/Probe.ts', '../member/ThemeSwitch', true],
  ['page/chat/Probe.ts', '../main', true],
  ['page/creation/Probe.ts', '../chat/MessageItem', true],
  ['page/foundation/Probe.ts', '../shared/ModelSwitch', true],
  ['page/shared/Probe.ts', '../chat/ChatScreen', true],
  ['page/shared/markdown/Probe.ts', '../../creation/CreationScreen', true],
  ['page/shared/Probe.ts', '../main', true],
  ['page/shared/Probe.ts', '../foundation/pageState', false],
  ['page/creation/Probe.ts', '../shared/markdown/MarkdownView', false],
  ['page/chat/Probe.ts', '../shared/ModelSwitch', false],
  ['page/chat/Probe.ts', '../foundation/pageState', false],
  ['page/Probe.tsx', './member/ThemeSwitch', false],
];

const eslint = new ESLint({ cwd: root });
let wrong = 0;
for (const [file, source, refused] of cases) {
  const [result] = await eslint.lintText(`import * as probe from '${source}';\nexport default probe;\n`, {
    filePath: `${root}/${file}`,
  });
  const found = result.messages.some((m) => m.ruleId === 'import-x/no-restricted-paths');
  if (found !== refused) {
    wrong++;
    console.log(`${file}: import '${source}' should be ${refused ? 'refused' : 'allowed'}`);
  }
}
console.log(`layering: ${cases.length - wrong} of ${cases.length} cases as expected`);
process.exit(wrong ? 1 : 0);
