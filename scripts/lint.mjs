// Runs the formatters' checks and the linters, one after the other, and prints what each
// found. Usage (through scripts/lint.sh or `npm run lint`):
//   node scripts/lint.mjs [--ts | --cpp] [--fix] [--junit FILE]
// --ts: Prettier, ESLint and tsc only; --cpp: clang-format and clang-tidy only.
// --fix: let Prettier, ESLint and clang-format rewrite the files instead of checking.
// --junit FILE: also write one JUnit test case per tool, for the summed test line.
// clang-tidy reads the compile commands of $CORVINA_BUILD_DIR (default build-test) and
// configures that folder if it has none.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const only = args.includes('--ts') ? 'ts' : args.includes('--cpp') ? 'cpp' : 'all';
const fix = args.includes('--fix');
const junitIndex = args.indexOf('--junit');
const junitFile = junitIndex >= 0 ? resolve(args[junitIndex + 1]) : undefined;

const lintBin = (name) => join(root, 'tools/lint/node_modules/.bin', name);
const jobs = String(cpus().length);

function run(command, commandArgs, options = {}) {
  const result = spawnSync(command, commandArgs, { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.error) return { ok: false, output: `${command}: ${result.error.message}\n` };
  return { ok: result.status === 0, output: `${result.stdout ?? ''}${result.stderr ?? ''}` };
}

function gitFiles(...patterns) {
  const { output } = run('git', ['ls-files', '--cached', '--others', '--exclude-standard', '--', ...patterns]);
  return output.split('\n').filter((f) => f && existsSync(join(root, f)));
}

function ensureLintPackages() {
  if (existsSync(lintBin('eslint'))) return { ok: true, output: '' };
  console.log('Installing the linters into tools/lint (npm ci) ...');
  return run('npm', ['ci', '--prefix', 'tools/lint', '--no-audit', '--no-fund']);
}

const cppFiles = () => gitFiles('*.cpp', '*.h', '*.hpp', '*.c').filter((f) => !f.startsWith('tools/'));
const tsGlobs = ['**/*.{ts,tsx,mjs,js}'];

// clang-tidy reads the project's own sources; the generated asset table and the third-party
// headers stay out (HeaderFilterRegex in .clang-tidy keeps warnings to shell/ and service/).
function clangTidy() {
  const buildDir = resolve(root, process.env.CORVINA_BUILD_DIR ?? 'build-test');
  if (!existsSync(join(buildDir, 'compile_commands.json'))) {
    const configured = run('cmake', ['-S', root, '-B', buildDir, '-G', 'Ninja']);
    if (!configured.ok) return configured;
  }
  // Sources include texts the build generates (the embedded bridge script, the migrations);
  // without them clang-tidy reads broken code and reports false findings.
  const generated = buildGeneratedHeaders(buildDir);
  if (!generated.ok) return generated;
  const files = cppFiles().filter((f) => /^(shell|service)\/.*\.cpp$/.test(f));
  const runner = spawnSync('sh', ['-c', 'command -v run-clang-tidy'], { encoding: 'utf8' });
  if (runner.status === 0) {
    const fileRegex = `^${root}/(${files.map((f) => f.replace(/[.+]/g, '\\$&')).join('|')})$`;
    return run('run-clang-tidy', ['-quiet', '-p', buildDir, '-j', jobs, fileRegex]);
  }
  return run('clang-tidy', ['-quiet', '-p', buildDir, ...files]);
}

function buildGeneratedHeaders(buildDir) {
  const listed = run('ninja', ['-C', buildDir, '-t', 'targets', 'all']);
  if (!listed.ok) return listed;
  const headers = new Set(
    listed.output
      .split('\n')
      .map((line) => line.split(':')[0])
      .filter((target) => /^[^/].*\/generated\/[^/]+\.(h|hpp|inc)$/.test(target)),
  );
  if (headers.size === 0) return { ok: true, output: '' };
  return run('ninja', ['-C', buildDir, ...headers]);
}

const checks = [
  {
    name: 'prettier',
    side: 'ts',
    run: () => run(lintBin('prettier'), [fix ? '--write' : '--check', '--log-level', 'warn', ...tsGlobs]),
  },
  {
    name: 'eslint',
    side: 'ts',
    run: () => run(lintBin('eslint'), ['--max-warnings', '0', ...(fix ? ['--fix'] : []), '.']),
  },
  {
    // A few imports linted as if they stood in the layers' files: the layering rule must refuse
    // the wrong ones and allow the named exceptions.
    name: 'eslint layering',
    side: 'ts',
    run: () => run('node', ['tools/lint/check-layering.mjs']),
  },
  ...['page', 'e2e', 'bench'].map((project) => ({
    name: `tsc ${project}`,
    side: 'ts',
    run: () => run(join(root, 'node_modules/.bin/tsc'), ['-p', `${project}/tsconfig.json`, '--noEmit']),
  })),
  {
    name: 'clang-format',
    side: 'cpp',
    run: () => run('clang-format', [...(fix ? ['-i'] : ['--dry-run', '--Werror']), ...cppFiles()]),
  },
  { name: 'clang-tidy', side: 'cpp', run: clangTidy },
  {
    // The service's includes run one way, from text utilities up to the program's wiring; a few
    // sample includes are judged first, so the rule is seen to refuse the wrong ones.
    name: 'service layers',
    side: 'cpp',
    run: () => run('node', ['tools/lint/check-service-layers.mjs']),
  },
];

const results = [];
let failed = false;
if (only !== 'cpp') {
  const installed = ensureLintPackages();
  if (!installed.ok) {
    console.error(installed.output);
    process.exit(1);
  }
}
for (const check of checks.filter((c) => only === 'all' || c.side === only)) {
  const start = process.hrtime.bigint();
  const { ok, output } = check.run();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  results.push({ name: check.name, ok, output, seconds });
  failed ||= !ok;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${check.name} (${seconds.toFixed(1)} s)`);
  if (!ok) console.log(output.trimEnd().replace(/^/gm, '     '));
}

if (junitFile) {
  const escape = (text) =>
    text.replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);
  const cases = results
    .map(
      (r) =>
        `  <testcase classname="lint" name="${escape(r.name)}" time="${r.seconds.toFixed(3)}">` +
        (r.ok ? '' : `<failure message="${escape(r.name)} found problems">${escape(r.output)}</failure>`) +
        '</testcase>',
    )
    .join('\n');
  const failures = results.filter((r) => !r.ok).length;
  const total = results.reduce((sum, r) => sum + r.seconds, 0);
  mkdirSync(dirname(junitFile), { recursive: true });
  writeFileSync(
    junitFile,
    `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n <testsuite name="lint" tests="${results.length}" ` +
      `failures="${failures}" time="${total.toFixed(3)}">\n${cases}\n </testsuite>\n</testsuites>\n`,
  );
}
if (failed && !fix) console.log('Formatting only? `npm run format` rewrites the files.');
process.exit(failed ? 1 : 0);
