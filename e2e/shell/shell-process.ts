// Starts the shell directly (no driver), for what is seen from outside: the X window, the
// exit status, standard error.
import { spawn, type ChildProcess } from 'node:child_process';
import { shellBinary } from './shell-driver';

export interface ShellProcess {
  child: ChildProcess;
  stderr: () => string;
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

export function startShell(env: NodeJS.ProcessEnv, args: string[] = []): ShellProcess {
  const child = spawn(shellBinary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const chunks: string[] = [];
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => chunks.push(chunk));
  const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
    child.once('exit', (code, signal) => resolve({ code, signal })),
  );
  return { child, stderr: () => chunks.join(''), exited };
}
