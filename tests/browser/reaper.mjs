// Started by the harness beside every test process, in a process group of
// its own. It reads "pid N" and "dir PATH" lines on standard input; when the
// input ends (the test process has gone, however it ended) it kills the
// process trees and removes the folders that are still listed. "done pid N"
// and "done dir PATH" take an entry off the list.

import fs from 'node:fs';
import { killTree } from './process_tree.mjs';

const pids = new Set();
const dirs = new Set();
let pending = '';

process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  pending += chunk;
  const lines = pending.split('\n');
  pending = lines.pop();
  for (const line of lines) {
    const [, done, kind, value] = /^(done )?(pid|dir) (.+)$/.exec(line) || [];
    if (!kind) continue;
    const set = kind === 'pid' ? pids : dirs;
    const entry = kind === 'pid' ? Number(value) : value;
    if (done) set.delete(entry);
    else set.add(entry);
  }
});
process.stdin.on('end', () => {
  for (const pid of pids) killTree(pid);
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
});
