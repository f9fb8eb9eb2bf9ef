// Ending a process with everything it started, found through /proc.

import fs from 'node:fs';

// Pids of every descendant of pid.
export function descendants(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name in parentheses may hold spaces; the parent follows it.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const found = [];
  const walk = (p) => {
    for (const child of children.get(p) || []) {
      found.push(child);
      walk(child);
    }
  };
  walk(pid);
  return found;
}

// Kills pid, its process group and every descendant (which may sit in
// process groups of their own).
export function killTree(pid) {
  for (const child of descendants(pid)) {
    try { process.kill(child, 'SIGKILL'); } catch {}
  }
  try { process.kill(-pid, 'SIGKILL'); } catch {}
  try { process.kill(pid, 'SIGKILL'); } catch {}
}
