// Runs corvina_stream_bench with the given arguments, its output shown as it comes and returned
// whole once it exits; a failed run rejects.
import { spawn } from 'node:child_process';

/**
 * @param {string} benchBinary the corvina_stream_bench program
 * @param {string[]} args
 * @returns {Promise<string>}
 */
export function runStreamBench(benchBinary, args) {
  return new Promise((done, fail) => {
    const bench = spawn(benchBinary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    bench.stdout.setEncoding('utf8').on('data', (/** @type {string} */ text) => {
      out += text;
      process.stdout.write(text);
    });
    bench.once('error', fail);
    bench.once('close', (code) =>
      code === 0 ? done(out) : fail(new Error(`corvina_stream_bench exited with ${code}`)),
    );
  });
}
