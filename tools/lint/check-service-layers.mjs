// Holds the service's layering: every source under service/src stands in a layer folder, and a
// file includes only its own folder and the folders of lower layers. Before reading the sources,
// a few sample includes are judged as if they stood in the named files, so that the rule itself
// is shown to refuse the wrong ones.
//   node tools/lint/check-service-layers.mjs
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const sourceRoot = join(root, 'service/src');

// Lowest first; folders of one rank do not include each other.
const layers = [
  ['text', 0], // UTF-8, JSON text, crypto
  ['loop', 0], // handing work from threads to the event loop
  ['storage', 1],
  ['models', 2],
  ['sms', 2],
  ['streams', 3],
  ['api', 4],
  ['http', 5],
  ['program', 6],
];
const rank = new Map(layers);

// Why the include `target` may not stand in `file` (both relative to service/src), or null.
export function refusal(file, target) {
  const from = file.split('/')[0];
  if (!file.includes('/') || !rank.has(from)) return `${file} stands outside the layer folders`;
  const to = target.split('/')[0];
  if (!target.includes('/') || !rank.has(to)) return null; // system, generated or version headers
  if (to === from || rank.get(to) < rank.get(from)) return null;
  return `${file} (${from}) includes "${target}" (${to}), a layer that is not below it`;
}

const samples = [
  // [file, include, refused?]
  ['text/utf8.cpp', 'storage/store.hpp', true],
  ['storage/accounts.cpp', 'api/error.hpp', true],
  ['storage/accounts.cpp', 'text/crypto.hpp', false],
  ['models/backend.hpp', 'api/chat_service.hpp', true],
  ['models/offline_backend.cpp', 'sms/sender.hpp', true],
  ['streams/reply_stream.cpp', 'models/backend.hpp', false],
  ['streams/reply_stream.cpp', 'http/server.hpp', true],
  ['api/router.cpp', 'streams/reply_stream.hpp', false],
  ['api/router.cpp', 'http/server.hpp', true],
  ['http/server.cpp', 'program/config.hpp', true],
  ['http/server.cpp', 'api/router.hpp', false],
  ['program/main.cpp', 'http/server.hpp', false],
  ['main.cpp', 'text/utf8.hpp', true],
  ['api/router.cpp', 'corvina/version.h', false],
];

let wrong = 0;
for (const [file, target, refused] of samples) {
  if ((refusal(file, target) !== null) !== refused) {
    wrong++;
    console.log(`${file}: include "${target}" should be ${refused ? 'refused' : 'allowed'}`);
  }
}

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory()
      ? sources(join(dir, entry.name))
      : /\.(c|cpp|h|hpp)$/.test(entry.name)
        ? [join(dir, entry.name)]
        : [],
  );
}

let found = 0;
for (const path of sources(sourceRoot)) {
  const file = relative(sourceRoot, path);
  const text = readFileSync(path, 'utf8');
  if (!file.includes('/')) {
    found++;
    console.log(refusal(file, ''));
    continue;
  }
  for (const [, target] of text.matchAll(/^\s*#\s*include\s*"([^"]+)"/gm)) {
    const why = refusal(file, target);
    if (why) {
      found++;
      console.log(why);
    }
  }
}
console.log(
  `service layers: ${samples.length - wrong} of ${samples.length} sample includes judged as expected; ` +
    `${found} include${found === 1 ? '' : 's'} against the layers`,
);
process.exit(wrong || found ? 1 : 0);
