// The loopback HTTPS server that answers for the release hosts (the test
// build's https_test_server), steered over its control port, and the
// sources file that points the test build of the program at it.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, request, trackProcess, waitFor } from './harness.mjs';

export const YTDLP_RELEASE_PATH = '/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux';
const YTDLP_RELEASE_URL = `https://github.com${YTDLP_RELEASE_PATH}`;

const buildDir = () => path.dirname(process.env.ORLINDE_BINARY ||
  path.join(repoRoot, 'build/linux-asan/tests/orlinde-test'));

// The yt-dlp launcher the tests serve as the pinned release.
export const launcherPath = () => path.join(buildDir(), 'ytdlp_launcher');

export async function startReleaseServer(folder) {
  const portFile = path.join(folder, 'release-server.port');
  const child = spawn(path.join(buildDir(), 'https_test_server'), [portFile],
    { detached: true, stdio: 'ignore' });
  trackProcess(child);
  const port = await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(),
    { limit: 60_000, what: 'the HTTPS test server to listen' });

  const control = async (target, body) => {
    const answer = await request(target, {
      method: body === undefined ? 'GET' : 'POST', port: Number(port),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (answer.status !== 200) throw new Error(`${target}: ${answer.status} ${answer.body}`);
    return JSON.parse(answer.body.toString() || 'null');
  };
  await control('/reset', {});
  const transport = await control('/transport');
  return {
    // Serves file at the pinned yt-dlp address, or answers with status.
    serveYtdlp: (file) => control('/route', { path: YTDLP_RELEASE_PATH, file }),
    // The same in pieces of piece bytes, pauseMs apart, as a slow line would.
    serveYtdlpSlowly: (file, piece, pauseMs) => control('/route',
      { path: YTDLP_RELEASE_PATH, file, pacedPiece: piece, pauseMs }),
    failYtdlp: (status) => control('/route', { path: YTDLP_RELEASE_PATH, status }),
    redirectYtdlp: (location) => control('/route',
      { path: YTDLP_RELEASE_PATH, status: 302, headers: [['Location', location]] }),
    requests: () => control('/requests'),
    // The file for ORL_TEST_DOWNLOAD_SOURCES: this server as proxy and
    // authority, the launcher's digest as the pin, and further lines.
    writeSources(file, pinnedFile, extra = []) {
      const digest = createHash('sha256').update(fs.readFileSync(pinnedFile)).digest('hex');
      fs.writeFileSync(file, [`proxy ${transport.proxy}`, `ca ${transport.caFile}`,
        `pin ${YTDLP_RELEASE_URL} ${digest}`, ...extra, ''].join('\n'));
    },
  };
}
