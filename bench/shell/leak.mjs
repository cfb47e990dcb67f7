// Leak check of the real shell: asks QUESTIONS questions (default 100) in one run of the program
// against the stand-in service, ten to a conversation ("新建会话" between), and prints the memory
// (RSS and PSS of the shell and all its WebKit processes, and RSS by process) when idle after
// start, halfway (or every EVERY questions) and at the end, each after SETTLE_SECONDS of quiet.
// Prints figures; asserts nothing.
// Run under a display: bash bench/shell/leak.sh [BUILD_DIR]
import { mkdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { compiledInPort, makeProfile, Service, ShellSession, sleep } from '../../e2e/harness.mjs';
import { treeMemory } from './first_paint.mjs';

const questions = Number(process.env.QUESTIONS ?? 100);
const settleSeconds = Number(process.env.SETTLE_SECONDS ?? 8);
const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(' ');

// Mesa keeps its shader cache in the profile, as a user's would.
const profile = makeProfile({ prefix: 'corvina-leak-', shaderCache: true });
const serviceData = join(profile.dir, 'service');
mkdirSync(serviceData);
const service = new Service(serviceData, [
  ...['--dev', '--free-questions', String(questions + 10), '--offline-pace-ms', '2', '--offline-piece-bytes', '200'],
]);
// The page inside the shell calls the service at the port compiled in.
await service.start(compiledInPort()).catch((error) => {
  throw new Error(`the service did not start: is port ${compiledInPort()} busy? ${error.message}`);
});

const shell = await ShellSession.start(profile.env);
const execute = (script, args) => shell.execute(script, args);
async function waitFor(script, what, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await execute(script);
    if (value) return value;
    if (Date.now() > deadline) {
      const state = await execute(
        `return JSON.stringify({ messages: document.querySelectorAll('[data-testid=message]').length,
           buttons: [...document.querySelectorAll('button')].map((b) => b.textContent.trim()).filter(Boolean).slice(0, 30),
           input: document.querySelector('textarea[aria-label="问题"]')?.value,
           disabled: document.querySelector('textarea[aria-label="问题"]')?.disabled })`,
      ).catch(() => 'unknown');
      throw new Error(`timed out waiting for ${what}; the page: ${state}`);
    }
    await sleep(50);
  }
}

// The list draws only the messages near the view and outlines the others; both carry their index.
const messageCount =
  "Math.max(-1, ...[...document.querySelectorAll('[data-index]')].map((e) => Number(e.dataset.index))) + 1";
const bubbles = `return ${messageCount}`;

async function ask(text) {
  const before = await execute(bubbles);
  await execute(
    `const input = document.querySelector('textarea[aria-label="问题"]');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
    [text],
  );
  // The question and the reply are in, and the reply has ended.
  await waitFor(
    `const n = ${messageCount};
     const busy = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止');
     return n >= ${before} + 2 && !busy && !document.querySelector('textarea[aria-label="问题"]').disabled`,
    `the reply to question "${text}"`,
  );
}

async function newConversation() {
  await execute(
    "[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === '新建会话').click()",
  );
  await waitFor(`return document.querySelectorAll('[data-testid=message]').length <= 1`, 'an empty conversation');
}

const pid = shell.shellPid();
const rows = [];
async function record(label) {
  await sleep(settleSeconds * 1000);
  const memory = treeMemory(pid);
  rows.push({ label, ...memory });
  console.log(
    `  ${label.padEnd(28)} RSS ${(memory.rss / 1024).toFixed(1).padStart(6)} MB   PSS ${(memory.pss / 1024).toFixed(1).padStart(6)} MB   (${memory.processes} processes; load ${load()})`,
  );
  console.log(`    RSS by process: ${memory.each.map((p) => `${p.name} ${(p.rss / 1024).toFixed(1)} MB`).join(', ')}`);
  const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
  console.log(
    `    PSS by process (own / mapped files / shared memory): ${memory.each.map((p) => `${p.name} ${mb(p.anon)} / ${mb(p.file)} / ${mb(p.shmem)}`).join(', ')}`,
  );
}

try {
  console.log(`load average at start: ${load()}`);
  // Ready: a user, and the welcome typed in.
  await waitFor(
    "return localStorage.getItem('ts:u:i') && document.querySelector('textarea[aria-label=\"问题\"]') ? true : null",
    'the session',
  );
  await waitFor(
    "const v = document.querySelectorAll('[data-testid=message] .markdown-view'); return v.length === 1 && v[0].textContent.endsWith('？')",
    'the welcome',
  );
  await record('idle after start');
  for (let i = 1; i <= questions; i++) {
    if (process.env.EVERY && i > 1 && (i - 1) % Number(process.env.EVERY) === 0)
      await record(`after ${i - 1} questions`);
    if (i > 1 && (i - 1) % 10 === 0) await newConversation();
    await ask(`第 ${i} 个问题：请给我一个例子`);
    if (!process.env.EVERY && i === Math.floor(questions / 2)) await record(`after ${i} questions`);
  }
  await record(`after ${questions} questions`);
  const [idle, , last] = [rows[0], rows[1], rows[rows.length - 1]];
  const growth = (field) => last[field] - idle[field];
  console.log(
    `growth over ${questions} questions: RSS ${(growth('rss') / 1024).toFixed(1)} MB = ${((100 * growth('rss')) / idle.rss).toFixed(1)}% of idle (goal < 10%), PSS ${(growth('pss') / 1024).toFixed(1)} MB = ${((100 * growth('pss')) / idle.pss).toFixed(1)}% of idle`,
  );
  console.log(`questions asked: ${questions}, bubbles on screen at the end: ${await execute(bubbles)}`);
} finally {
  await shell.close().catch(() => undefined);
  await service.stop();
  // WebKit's helper processes may still write their caches for a moment after exit.
  setTimeout(() => profile.remove(), 3000);
}
