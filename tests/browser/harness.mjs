// The pieces the browser tests share: a private set of folders, the real
// binary started on them with the real yt-dlp and FFmpeg, media made with
// ffmpeg and served on loopback, and Debian's Chromium driving the page.
// Every process and folder made here is ended or removed on every way out:
// by stop()/remove(), by endAll() in a suite's after() hook, by the exit and
// signal handlers below when a run is cut short, and by reaper.mjs when this
// process is killed outright.

import { spawn, execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { killTree } from './process_tree.mjs';

const run = promisify(execFile);

export const PORT = 47653;
export const ORIGIN = `http://127.0.0.1:${PORT}`;
export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// A job in each status, as "/api/jobs" lists them, for tests and pictures
// that answer the list in the browser.
export const SAMPLE_JOBS = [
  { id: 1, status: 'done', mode: 'video', quality: '1080p', title: 'A finished video with a rather long title that does not fit' },
  { id: 2, status: 'error', mode: 'video', quality: '720p', title: 'A failed one',
    error: 'This video is unavailable or private.' },
  { id: 3, status: 'canceled', mode: 'mp3', quality: 'MP3', title: 'A canceled song' },
  { id: 4, status: 'processing', mode: 'mp3', quality: 'MP3', title: 'A song being converted',
    stage: 'Converting to MP3...' },
  { id: 5, status: 'downloading', mode: 'video', quality: '720p', title: 'A video on its way', percent: 42.6,
    downloadedBytes: 31457280, totalBytes: 73819750, speed: '2.41MiB/s', eta: '00:17' },
  { id: 6, status: 'queued', mode: 'video', quality: 'Best quality', title: 'https://example.com/watch?v=queued' },
];

// A job as "/api/jobs" lists it, titled "Row <id>", with extra's members
// over the defaults.
export const listedJob = (id, status, extra = {}) => ({ id, url: `https://example.com/${id}`,
  mode: 'video', title: `Row ${id}`, thumb: '', quality: '720p', status, percent: 0,
  downloadedBytes: 0, totalBytes: 0, speed: '', eta: '', stage: '', error: '', file: '', ...extra });

// The binary under test: ORLINDE_BINARY, else the AddressSanitizer build of
// the program as the tests run it (it fetches nothing unless told to).
export function binaryPath() {
  return process.env.ORLINDE_BINARY || path.join(repoRoot, 'build/linux-asan/tests/orlinde-test');
}

// ---------------------------------------------------------------------------
// Clean-up of whatever is still running or lying around.

const liveProcesses = new Set();  // pids of process-group leaders we started
const liveFolders = new Set();
const liveClosers = new Set();    // async close functions (servers, browsers)

// The reaper outlives this process and cleans up after a hard kill.
const reaper = spawn(process.execPath, [fileURLToPath(new URL('./reaper.mjs', import.meta.url))],
  { detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
reaper.unref();
reaper.stdin.unref?.();
reaper.stdin.on('error', () => {});
const tellReaper = (line) => reaper.stdin.write(`${line}\n`);

function endSynchronously() {
  for (const pid of liveProcesses) killTree(pid);
  liveProcesses.clear();
  for (const folder of liveFolders) fs.rmSync(folder, { recursive: true, force: true });
  liveFolders.clear();
}

// Ends everything still open; for a suite's after() hook.
export async function endAll() {
  for (const close of [...liveClosers]) await close().catch(() => {});
  endSynchronously();
}

process.on('exit', endSynchronously);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    endSynchronously();
    process.exit(130);
  });
}

// A helper process started detached (a group of its own): ended with the
// others by endAll(), the exit handlers or the reaper.
export function trackProcess(child) {
  liveProcesses.add(child.pid);
  tellReaper(`pid ${child.pid}`);
}

// ---------------------------------------------------------------------------
// Waiting.

// Polls check until it returns a truthy value, which it returns; throws with
// what describes the wait when limit passes. Never a fixed sleep.
export async function waitFor(check, { limit = 60_000, every = 100, what = 'condition' } = {}) {
  const end = Date.now() + limit;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

// ---------------------------------------------------------------------------
// Folders.

// A private tree under the system temporary folder, removed by remove() or
// at exit: home, data (XDG_DATA_HOME), config, tmp (TMPDIR), path (an empty
// PATH folder), out (the output folder) and media.
export function makeSandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orl-browser-'));
  liveFolders.add(root);
  tellReaper(`dir ${root}`);
  const sandbox = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    tmp: path.join(root, 'tmp'),
    emptyPath: path.join(root, 'path'),
    out: path.join(root, 'out'),
    media: path.join(root, 'media'),
    remove() {
      fs.rmSync(root, { recursive: true, force: true });
      liveFolders.delete(root);
      tellReaper(`done dir ${root}`);
    },
  };
  sandbox.appDir = path.join(sandbox.data, 'Orlinde');
  sandbox.binDir = path.join(sandbox.appDir, 'bin');
  for (const dir of ['home', 'data', 'config', 'tmp', 'emptyPath', 'out', 'media', 'binDir']) {
    fs.mkdirSync(sandbox[dir], { recursive: true });
  }
  return sandbox;
}

// ---------------------------------------------------------------------------
// Media made with ffmpeg and served on loopback.

async function ffmpeg(args) {
  await run('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', ...args]);
}

// A test-pattern clip with a tone: H.264 and AAC in MP4, moov first.
export async function makeClip(file, { seconds = 3, width = 320, height = 240, title = 'Test Clip' } = {}) {
  await ffmpeg([
    '-f', 'lavfi', '-i', `testsrc=size=${width}x${height}:rate=15:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '64k', '-shortest', '-metadata', `title=${title}`,
    '-movflags', '+faststart', file,
  ]);
}

// HLS renditions of one clip at 360 and 240 lines with a separate audio
// rendition, under folder/hls; yt-dlp offers heights 360 and 240 for
// "hls/master.m3u8" and titles it "master".
export async function makeHls(folder) {
  const dir = path.join(folder, 'hls');
  fs.mkdirSync(dir, { recursive: true });
  const hls = (stem) => ['-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', path.join(dir, `${stem}_%03d.ts`), path.join(dir, `${stem}.m3u8`)];
  for (const height of [360, 240]) {
    await ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=${(height * 4) / 3}x${height}:rate=15:duration=4`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', '-an',
      ...hls(`v${height}`)]);
  }
  await ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=440:duration=4', '-vn', '-c:a', 'aac',
    '-b:a', '64k', ...hls('audio')]);
  fs.writeFileSync(path.join(dir, 'master.m3u8'), [
    '#EXTM3U', '#EXT-X-VERSION:3',
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="audio.m3u8"',
    '#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=480x360,CODECS="avc1.42c01e,mp4a.40.2",AUDIO="aud"',
    'v360.m3u8',
    '#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=320x240,CODECS="avc1.42c015,mp4a.40.2",AUDIO="aud"',
    'v240.m3u8', ''].join('\n'));
  return 'hls/master.m3u8';
}

function htmlText(text) {
  return text.replace(/[&<>"'\\]/g, (c) => `&#${c.charCodeAt(0)};`);
}

// An HTML page that yt-dlp's generic extractor reads through its schema.org
// VideoObject: title, uploader, duration and the video at videoUrl. With no
// thumbnailUrl yt-dlp reports no thumbnail, so the page loads no picture
// from a plain-http host (which its content policy would refuse).
export function writeVideoPage(file, { title, uploader = 'Test Uploader', seconds = 3, videoUrl,
  thumbnailUrl = '' }) {
  const ld = { '@context': 'https://schema.org', '@type': 'VideoObject', name: title,
    author: { '@type': 'Person', name: uploader }, duration: `PT${seconds}S`,
    uploadDate: '2023-01-01', contentUrl: videoUrl };
  if (thumbnailUrl) ld.thumbnailUrl = thumbnailUrl;
  // "<" inside the JSON is written as \u003c so a title cannot end the script.
  const json = JSON.stringify(ld).replace(/</g, '\\u003c');
  fs.writeFileSync(file, `<!DOCTYPE html>\n<html><head>\n<meta charset="utf-8">\n` +
    `<title>${htmlText(title)}</title>\n<meta property="og:title" content="${htmlText(title)}">\n` +
    `<script type="application/ld+json">\n${json}\n</script>\n</head><body></body></html>\n`);
}

// What most page tests want, in folder: "clip.mp4" (3 s), "slow.mp4" (a
// larger clip the server sends slowly, for cancels), "page.html" (title
// "Cover Song" by "Test Uploader", the clip as its video) and the HLS set.
export async function makeMedia(folder, baseUrl) {
  await makeClip(path.join(folder, 'clip.mp4'));
  await makeClip(path.join(folder, 'slow.mp4'), { seconds: 10 });
  writeVideoPage(path.join(folder, 'page.html'), { title: 'Cover Song', videoUrl: `${baseUrl}clip.mp4` });
  const hls = await makeHls(folder);
  return { clip: 'clip.mp4', slow: 'slow.mp4', page: 'page.html', hls };
}

const contentTypes = { '.mp4': 'video/mp4', '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t', '.html': 'text/html; charset=utf-8', '.jpg': 'image/jpeg', '.png': 'image/png' };

// A static file server for folder on 127.0.0.1 and a free port, with GET,
// HEAD and single byte ranges. Paths in throttled are sent at about that
// many bytes a second. close() ends open connections too.
export async function startMediaServer(folder, { throttled = {} } = {}) {
  const sockets = new Set();
  const timers = new Set();
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(folder, rel);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const body = fs.readFileSync(file);
    let start = 0;
    let end = body.length - 1;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    const headers = { 'Content-Type': contentTypes[path.extname(file)] || 'application/octet-stream',
      'Accept-Ranges': 'bytes' };
    let status = 200;
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        if (range[2]) end = Math.min(end, Number(range[2]));
      } else {
        start = Math.max(0, body.length - Number(range[2]));
      }
      if (start > end) {
        res.writeHead(416, { 'Content-Range': `bytes */${body.length}` }).end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
    }
    headers['Content-Length'] = end - start + 1;
    res.writeHead(status, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    const slice = body.subarray(start, end + 1);
    const rate = throttled[rel];
    if (!rate) {
      res.end(slice);
      return;
    }
    // A tenth of the rate every 100 ms.
    let offset = 0;
    const step = Math.max(1, Math.floor(rate / 10));
    const timer = setInterval(() => {
      if (res.destroyed) {
        clearInterval(timer);
        timers.delete(timer);
        return;
      }
      res.write(slice.subarray(offset, offset + step));
      offset += step;
      if (offset >= slice.length) {
        clearInterval(timer);
        timers.delete(timer);
        res.end();
      }
    }, 100);
    timers.add(timer);
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const close = async () => {
    liveClosers.delete(close);
    for (const t of timers) clearInterval(t);
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  liveClosers.add(close);
  const base = `http://127.0.0.1:${server.address().port}/`;
  return { url: (p = '') => base + p, close };
}

// ---------------------------------------------------------------------------
// The program.

// One HTTP exchange with the fixed port (or the port given); resolves to { status, headers, body }
// (body a Buffer), or rejects when nothing answers.
export function request(target, { method = 'GET', headers = {}, body, timeout = 10_000,
  port = PORT } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, headers, timeout },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
          body: Buffer.concat(chunks) }));
        res.on('error', reject);
      });
    req.on('timeout', () => req.destroy(new Error('no answer')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function portAnswers() {
  try {
    await request('/api/ping', { timeout: 1000 });
    return true;
  } catch {
    return false;
  }
}

// The agreement as the program itself records it.
function agreementRecord(date) {
  return JSON.stringify({ acceptedAt: date.toISOString().replace(/\.\d{3}Z$/, 'Z'), version: 'v1' });
}

// Starts the binary on sandbox (made when absent) with the terms accepted,
// setup done, the output folder set to sandbox.out and the machine's yt-dlp,
// ffmpeg and ffprobe (with the stand-in deno beside them) as its tools.
// Resolves once the page's token is read.
// installed false starts it as on a new computer: no tools, no setup marker
// and no installed program. env adds variables for the program.
export async function startInstance({ sandbox = makeSandbox(), accepted = true, installed = true,
  env: extraEnv = {} } = {}) {
  // Another run of these tests (or of ctest) may hold the fixed port: wait
  // for it rather than start a program that would hand over to that one.
  await waitFor(async () => !(await portAnswers()), { limit: 10 * 60_000, every: 500,
    what: `port ${PORT} to be free` });

  if (accepted) {
    fs.writeFileSync(path.join(sandbox.appDir, 'agreement.json'), agreementRecord(new Date()));
  }
  fs.writeFileSync(path.join(sandbox.appDir, 'outdir.txt'), `${sandbox.out}\n`);
  if (installed) {
    fs.writeFileSync(path.join(sandbox.appDir, 'installed.flag'), '');
    for (const [name, target] of [['yt-dlp', '/usr/bin/yt-dlp'], ['ffmpeg', '/usr/bin/ffmpeg'],
      ['ffprobe', '/usr/bin/ffprobe'], ['deno', path.join(path.dirname(binaryPath()), 'fake_deno')],
      ['orlinde', binaryPath()]]) {
      const link = path.join(name === 'orlinde' ? sandbox.appDir : sandbox.binDir, name);
      if (!fs.existsSync(link)) fs.symlinkSync(target, link);
    }
  }

  const env = {
    HOME: sandbox.home, XDG_DATA_HOME: sandbox.data, XDG_CONFIG_HOME: sandbox.config,
    TMPDIR: sandbox.tmp, PATH: sandbox.emptyPath, ORL_NOWINDOW: '1', ...extraEnv,
  };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const child = spawn(binaryPath(), [], { env, cwd: sandbox.tmp, detached: true,
    stdio: ['ignore', 'ignore', 'pipe'] });
  liveProcesses.add(child.pid);
  tellReaper(`pid ${child.pid}`);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let exited = false;
  child.on('exit', () => { exited = true; });

  const instance = {
    sandbox,
    process: child,
    token: '',
    stderr: () => stderr,
    async stop() {
      killTree(child.pid);
      liveProcesses.delete(child.pid);
      tellReaper(`done pid ${child.pid}`);
      if (!exited) await new Promise((r) => child.once('exit', r));
    },
  };
  await waitFor(async () => {
    if (exited) throw new Error(`orlinde ended at start: ${stderr}`);
    return portAnswers();
  }, { limit: 60_000, what: 'orlinde to answer /api/ping' });
  const page = (await request('/')).body.toString();
  instance.token = (/[0-9a-f]{64}/.exec(page) || [''])[0];
  if (instance.token.length !== 64) throw new Error('no capability token in the page');

  // Calls on the API as the page makes them.
  instance.api = async (target, body) => {
    const headers = { 'X-ORL-Capability': instance.token };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      headers.Origin = ORIGIN;
    }
    const answer = await request(target, { method: body === undefined ? 'GET' : 'POST', headers,
      body: body === undefined ? undefined : JSON.stringify(body) });
    const text = answer.body.toString();
    let parsed = {};
    try { parsed = JSON.parse(text); } catch {}
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`${target}: ${answer.status} ${text}`);
    }
    return parsed;
  };
  instance.state = () => instance.api('/api/state');
  // A program that started alongside ours may hold the port instead.
  if ((await instance.state()).outdir !== sandbox.out) {
    await instance.stop();
    throw new Error(`another program answers on port ${PORT}`);
  }
  instance.jobs = () => instance.api('/api/jobs');
  // Waits until a job satisfies pred (given the job); resolves to that job.
  instance.waitForJob = (pred, { limit = 90_000, what = 'a job' } = {}) =>
    waitFor(async () => (await instance.jobs()).find(pred), { limit, what });
  return instance;
}

// ---------------------------------------------------------------------------
// The browser.

// Debian's Chromium, never a downloaded one; closed by endAll() at the latest.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const close = async () => {
    liveClosers.delete(close);
    await browser.close();
  };
  liveClosers.add(close);
  return browser;
}

// Records what the document refuses under its content policy, from the
// page's own securitypolicyviolation events and from the console.
const recordViolations = () => {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
};

// Makes closing ctx first end the routes of its pages and wait for any
// handler still answering: a handler cut off by the close would reject after
// its test ended (a response already disposed), failing a run at random.
function endRoutesOnClose(ctx) {
  const close = ctx.close.bind(ctx);
  ctx.close = async (...args) => {
    for (const page of ctx.pages()) {
      if (!page.isClosed()) await page.unrouteAll({ behavior: 'wait' });
    }
    await ctx.unrouteAll({ behavior: 'wait' });
    return close(...args);
  };
}

// A new page in its own context (own storage unless one is given), at the
// window size of the app, opened at target. consoleErrors collects console
// errors, page exceptions and failed loads; violations() what the content
// policy refused. prepare(page), when given, runs before the page is opened
// (to install routes or init scripts).
export async function openPage(browser, target = '/', { context, prepare } = {}) {
  const ctx = context || await browser.newContext({ viewport: { width: 560, height: 640 } });
  if (!context) endRoutesOnClose(ctx);
  const page = await ctx.newPage();
  await page.addInitScript(recordViolations);
  // Failed loads are kept by address instead: the browser's own request
  // for /favicon.ico, which no page names, is no error of the page.
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
      consoleErrors.push(m.text());
    }
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  page.on('response', (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') {
      consoleErrors.push(`${r.status()} ${r.url()}`);
    }
  });
  page.on('requestfailed', (r) => consoleErrors.push(`${r.failure()?.errorText} ${r.url()}`));
  if (prepare) await prepare(page);
  const response = await page.goto(ORIGIN + target);
  return {
    page,
    context: ctx,
    response,
    consoleErrors,
    async violations() {
      const fromPage = await page.evaluate(() => window.__cspViolations || []);
      return [...fromPage, ...consoleErrors.filter((t) => /Content Security Policy/i.test(t))];
    },
  };
}

// Routes pattern on page to handler, which fetches the real answer and
// changes it. A request still in flight when its page or context closes
// ends with the page: what it answered is no longer read by anyone.
export async function routeOverReal(page, pattern, handler) {
  await page.route(pattern, async (route) => {
    try {
      await handler(route);
    } catch (error) {
      if (!page.isClosed() && !/disposed|closed/i.test(String(error?.message))) throw error;
    }
  });
}

// Takes over the page's calls to path (e.g. '/api/state') for the page's
// life and returns the setter of their answer: null lets them through to
// the server; { json, status } answers without asking it; a function gets
// the server's JSON and returns the JSON to answer with. The route stays
// put: one taken away while a poll is in flight can leave that poll
// unanswered, and with it the page's polling.
export async function answerCalls(page, path) {
  let answer = null;
  await routeOverReal(page, `**${path}`, async (route) => {
    const current = answer;
    if (!current) return route.continue();
    if (typeof current !== 'function') return route.fulfill(current);
    const response = await route.fetch();
    return route.fulfill({ response, json: current(await response.json()) });
  });
  return (next) => { answer = next; };
}

// Waits until the setup screen shows exactly the steps of setup, with
// their statuses, under the title it should have (the previous answer may
// share a step's detail, or a status).
export async function setupDrawn(page, setup, ready) {
  const title = setup.error && !setup.running && ready ? 'The tools could not be set up'
    : 'Installing...';
  const expected = JSON.stringify(setup.items.map((item) => `step ${item.status}`));
  await waitFor(async () => JSON.stringify(await page.$$eval('#setup .step',
    (steps) => steps.map((step) => step.className))) === expected &&
    await page.textContent('#setupTitle') === title,
  { what: `the setup screen to show ${expected}` });
}

// An init script that keeps every sentence the page's status line says for
// screen readers, in window.__said.
export const recordAnnouncements = () => {
  window.__said = [];
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('announce');
    new MutationObserver(() => {
      const text = line.textContent.trim();
      if (text) window.__said.push(text);
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
};

// Waits until the status line has said words (in one of its sentences).
export function heard(page, words, limit = 120_000) {
  return waitFor(() => page.evaluate((w) => window.__said.some((s) => s.includes(w)), words),
    { limit, what: `"${words}" said` });
}

// The page at "/" once its main screen shows, i.e. once the program
// reports ready; options as for openPage.
export async function openMainPage(browser, options) {
  const opened = await openPage(browser, '/', options);
  await opened.page.locator('main').waitFor({ state: 'visible' });
  return opened;
}

export function sha1Hex(file) {
  return createHash('sha1').update(fs.readFileSync(file)).digest('hex');
}
