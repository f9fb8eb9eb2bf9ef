// The loopback HTTPS server that answers for the release hosts (the test
// build's https_test_server), steered over its control port, and the
// sources file that points the test build of the program at it.

import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, request, trackProcess, waitFor } from './harness.mjs';

export const YTDLP_RELEASE_PATH = '/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux';
const YTDLP_RELEASE_URL = `https://github.com${YTDLP_RELEASE_PATH}`;
export const DENO_RELEASE_PATH =
  '/denoland/deno/releases/download/v2.9.5/deno-x86_64-unknown-linux-gnu.zip';
const DENO_RELEASE_URL = `https://github.com${DENO_RELEASE_PATH}`;

const buildDir = () => path.dirname(process.env.ORLINDE_BINARY ||
  path.join(repoRoot, 'build/linux-asan/tests/orlinde-test'));

// The yt-dlp launcher the tests serve as the pinned release.
export const launcherPath = () => path.join(buildDir(), 'ytdlp_launcher');

// CRC-32 as ZIP uses it (the reflected polynomial 0xEDB88320).
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// A ZIP file of stored (uncompressed) members, made by Unix with the mode
// given, as the runtime's release is laid out.
export function storedZip(members) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, mode = 0o100755 } of members) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(0x0314, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE((mode << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The runtime's release as the tests serve it: the stand-in deno, alone at
// the top of the archive; written into folder, its path returned.
export function writeDenoArchive(folder) {
  const file = path.join(folder, 'deno-release.zip');
  fs.writeFileSync(file, storedZip([{ name: 'deno',
    data: fs.readFileSync(path.join(buildDir(), 'fake_deno')) }]));
  return file;
}

// A throwaway OpenPGP key made with Debian's gpg in folder, and detached
// signatures by it: what yt-dlp's maintainers put on each release, made by
// a key the test build is told to trust ("release-key <keyFile>").
export function makeSigningKey(folder) {
  const home = fs.mkdtempSync(path.join(folder, 'gnupg-'));
  const gpg = (...args) => execFileSync('gpg', ['--homedir', home, '--batch', '--no-tty',
    '--pinentry-mode', 'loopback', '--passphrase', '', ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  gpg('--quick-gen-key', 'Release <release@example.org>', 'rsa2048', 'sign', 'never');
  const keyFile = path.join(folder, 'release-key.asc');
  fs.writeFileSync(keyFile, gpg('--armor', '--export', 'release@example.org'));
  return {
    keyFile,
    // The binary signature of the file at file, written beside it.
    sign(file) {
      gpg('--yes', '--local-user', 'release@example.org', '--digest-algo', 'SHA256',
        '--output', `${file}.sig`, '--detach-sign', file);
      return `${file}.sig`;
    },
    // Ends the agent gpg started for the key.
    end() {
      try { execFileSync('gpgconf', ['--homedir', home, '--kill', 'all'], { stdio: 'ignore' }); } catch {}
    },
  };
}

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
    serveDeno: (file) => control('/route', { path: DENO_RELEASE_PATH, file }),
    failDeno: (status) => control('/route', { path: DENO_RELEASE_PATH, status }),
    redirectYtdlp: (location) => control('/route',
      { path: YTDLP_RELEASE_PATH, status: 302, headers: [['Location', location]] }),
    requests: () => control('/requests'),
    // Offers a release as yt-dlp's newest: the latest-release redirect to its
    // tag, its SHA2-256SUMS listing the file as yt-dlp_linux, the signature
    // (signed by key unless one is given) and the file itself.
    async offerNewestYtdlp({ version, file, key, signature }) {
      const releaseDir = fs.mkdtempSync(path.join(folder, `release-${version}-`));
      const sums = path.join(releaseDir, 'SHA2-256SUMS');
      const digest = createHash('sha256').update(fs.readFileSync(file)).digest('hex');
      fs.writeFileSync(sums, `${digest}  yt-dlp_linux\n`);
      const downloads = `/yt-dlp/yt-dlp/releases/download/${version}/`;
      await control('/route', { path: '/yt-dlp/yt-dlp/releases/latest', status: 302,
        headers: [['Location', `https://github.com/yt-dlp/yt-dlp/releases/tag/${version}`]] });
      await control('/route', { path: `${downloads}SHA2-256SUMS`, file: sums });
      await control('/route', { path: `${downloads}SHA2-256SUMS.sig`,
        file: signature || key.sign(sums) });
      await control('/route', { path: `${downloads}yt-dlp_linux`, file });
    },
    // The file for ORL_TEST_DOWNLOAD_SOURCES: this server as proxy and
    // authority, the digests of the launcher and of the runtime's archive as
    // the pins, and further lines.
    writeSources(file, pinnedFile, denoArchive, extra = []) {
      const digest = (pinned) => createHash('sha256').update(fs.readFileSync(pinned)).digest('hex');
      fs.writeFileSync(file, [`proxy ${transport.proxy}`, `ca ${transport.caFile}`,
        `pin ${YTDLP_RELEASE_URL} ${digest(pinnedFile)}`,
        `pin ${DENO_RELEASE_URL} ${digest(denoArchive)}`, ...extra, ''].join('\n'));
    },
  };
}
