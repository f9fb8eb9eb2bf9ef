// Figures of the page in Debian's Chromium against the real binary:
//   - page weight: the bytes of "/" and of everything it loads (the first
//     answer of each polled call), the number of those requests, and of
//     requests that leave the loopback server (must be 0);
//   - navigation to the first drawn state: from the start of navigation to
//     the first frame with the main screen showing (first state answered);
//   - one poll tick with 500 jobs in the list: main-thread time per tick
//     when the list is unchanged (no redraw) and when it changes every tick,
//     animations frozen and no caret blinking.
//
// With a baseline (a git revision of web/index.html) each figure is also
// measured for that page, served in the browser in place of the current one
// by the same running program, in alternating runs; each line then gives
// both values, their ratio and its goal (weight <= 1.05x, first drawn state
// and tick <= 1.1x).
//
// Usage: node bench/page_bench.mjs [--baseline REV]   (or PAGE_BASELINE=REV;
//        ORLINDE_BINARY, else the linux-release test build)
// Prints one line per figure.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.ORLINDE_BINARY ||= path.join(repoRoot, 'build/linux-release/tests/orlinde-test');
const { ORIGIN, endAll, launchBrowser, openMainPage, openPage, request, routeOverReal,
  startInstance, waitFor } = await import('../tests/browser/harness.mjs');

const NAVIGATIONS = 20;
const JOBS = 500;
const TICKS = 10;
const TICK_ROUNDS = 4;  // runs of TICKS ticks per side, in alternating order, with a baseline

const GOALS = { weight: 1.05, drawn: 1.1, tick: 1.1 };

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

// ---------------------------------------------------------------------------
// The baseline page.

// A run that cannot be measured as asked: reported in one line, no stack.
class Refusal extends Error {}

function baselineRevision() {
  const args = process.argv.slice(2);
  let revision = process.env.PAGE_BASELINE || '';
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--baseline' && i + 1 < args.length) revision = args[++i];
    else if (args[i].startsWith('--baseline=')) revision = args[i].slice('--baseline='.length);
    else throw new Refusal(`unknown argument ${args[i]}; usage: node bench/page_bench.mjs [--baseline REV]`);
  }
  return revision;
}

function templateAt(revision) {
  try {
    return execFileSync('git', ['show', `${revision}:web/index.html`],
      { cwd: repoRoot, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Refusal(`no web/index.html at ${revision}: ${String(error.stderr || error.message).trim()}`);
  }
}

const PLACEHOLDER = /__[A-Z]+(?:_[A-Z]+)*__/g;

// template with each placeholder replaced by its value in values.
function fill(template, values) {
  return template.replace(PLACEHOLDER, (name) => {
    if (!(name in values)) throw new Refusal(`the baseline page has ${name}, which the current page lacks`);
    return values[name];
  });
}

// What the server put in place of each placeholder of template to make
// served: the text between the end of the template's text before it and the
// next place the text after it starts. The template filled with what was
// found must give served back, which also checks that every occurrence of a
// placeholder got the same value.
function placeholderValues(template, served) {
  const names = template.match(PLACEHOLDER) || [];
  const texts = template.split(PLACEHOLDER);
  const values = {};
  let at = served.startsWith(texts[0]) ? texts[0].length : -1;
  names.forEach((name, i) => {
    if (at < 0) return;
    const next = texts[i + 1];
    const end = i + 1 < names.length ? served.indexOf(next, at) : served.length - next.length;
    if (end < at) at = -1;
    else {
      values[name] ??= served.slice(at, end);
      at = end + next.length;
    }
  });
  if (at < 0 || fill(template, values) !== served) {
    throw new Refusal('the page the binary serves at "/" is not web/index.html of the working tree ' +
      `with its placeholders filled in: the binary (${process.env.ORLINDE_BINARY}) embeds the page ` +
      'it was built from; rebuild it, or point ORLINDE_BINARY at a build of this page');
  }
  return values;
}

// The sides measured, baseline first. Without a baseline the current page
// is loaded as served. With one, the document request for "/" is answered
// through a route on both sides (the real answer's headers, and for the
// baseline its body) so the interception's cost falls on both alike; the
// route stays for the page's life, since the page keeps polling.
function sides(served, baseline) {
  const current = { name: 'current', html: served.length };
  if (baseline === undefined) return [current];
  const serveDocument = (body) => (page) => routeOverReal(page,
    (url) => url.origin === ORIGIN && url.pathname === '/',
    async (route) => {
      if (route.request().resourceType() !== 'document') return route.fallback();
      const response = await route.fetch();
      if (body === undefined) return route.fulfill({ response });
      // The real length would cut the body short or leave it waiting.
      return route.fulfill({ response, body,
        headers: { ...response.headers(), 'content-length': String(body.length) } });
    });
  const body = Buffer.from(baseline);
  return [
    { name: 'baseline', html: body.length, serve: serveDocument(body) },
    { ...current, serve: serveDocument(undefined) },
  ];
}

// The sides in the order of round i: every other round the other way round,
// so that neither side always runs right after the other's page closed.
const inTurn = (all, i) => (i % 2 ? [...all].reverse() : all);

// prepare of openPage for side: its document route, then the figure's own.
const preparing = (side, own) => async (page) => {
  if (side.serve) await side.serve(page);
  if (own) await own(page);
};

// ---------------------------------------------------------------------------
// Output.

// One line: name, then each field of the current side, its baseline value
// beside it when there is one, and after the field the goal is on, the
// ratio, the goal and whether it is met (a goal not met is reported, not an
// error).
const COUNTS = new Set(['html_bytes', 'loaded_bytes', 'requests', 'outside_requests', 'runs', 'rows',
  'ticks']);

function report(name, results, { goalOn, goal, digits }) {
  const { current, baseline } = results;
  const show = (key, v) => (COUNTS.has(key) ? String(v) : v.toFixed(digits));
  const parts = [name];
  for (const [key, value] of Object.entries(current)) {
    parts.push(`${key}=${show(key, value)}`);
    if (!baseline) continue;
    parts.push(`baseline_${key}=${show(key, baseline[key])}`);
    if (key === goalOn) {
      const ratio = value / baseline[key];
      parts.push(`ratio=${ratio.toFixed(3)} goal<=${goal} ${ratio <= goal ? 'met' : 'NOT met'}`);
    }
  }
  console.log(parts.join(' '));
}

// ---------------------------------------------------------------------------
// Figures.

// The page's load is "/", what it loads and the first answer of each API
// call; later polls repeat the same calls and are left out. The browser asks
// for the icon only after the load event, about when the main screen shows,
// so the sum waits for the network to go quiet to count it every time.
async function pageWeight(browser, side) {
  const loads = new Map();  // request (or polled address) -> its sizes
  const outside = [];
  const { page, context } = await openMainPage(browser, {
    prepare: preparing(side, (p) => {
      p.on('request', (r) => { if (!r.url().startsWith(ORIGIN)) outside.push(r.url()); });
      p.on('requestfinished', (r) => {
        const key = ['fetch', 'xhr'].includes(r.resourceType()) ? r.url() : r;
        if (!loads.has(key)) loads.set(key, r.sizes());
      });
    }),
  });
  await page.waitForLoadState('networkidle');
  const sizes = [...loads.values()];
  const bytes = (await Promise.all(sizes)).reduce((sum, s) => sum + s.responseBodySize, 0);
  await context.close();
  return { html_bytes: side.html, loaded_bytes: bytes, requests: sizes.length,
    outside_requests: outside.length };
}

// Records, in the page's own clock, the first frame after the main screen shows.
const markFirstDrawnState = () => {
  new MutationObserver((records, observer) => {
    const main = document.querySelector('main');
    if (!main || main.classList.contains('hidden')) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__drawnAt = performance.now(); });
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
};

async function navigateOnce(browser, side) {
  const { page, context } = await openPage(browser, '/',
    { prepare: preparing(side, (p) => p.addInitScript(markFirstDrawnState)) });
  const drawn = await waitFor(() => page.evaluate(() => window.__drawnAt), { what: 'the main screen' });
  const contentful = await page.evaluate(() =>
    performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN);
  await context.close();
  return { drawn, contentful };
}

// Navigations alternate between the sides so that a slow spell of the
// machine falls on both.
async function firstDrawnState(browser, all) {
  const runs = Object.fromEntries(all.map((s) => [s.name, []]));
  for (let i = 0; i < NAVIGATIONS; i++) {
    for (const side of inTurn(all, i)) runs[side.name].push(await navigateOnce(browser, side));
  }
  return Object.fromEntries(all.map(({ name }) => {
    const drawn = runs[name].map((r) => r.drawn);
    return [name, { median: percentile(drawn, 0.5), p90: percentile(drawn, 0.9),
      first_contentful_paint_median: percentile(runs[name].map((r) => r.contentful), 0.5),
      runs: NAVIGATIONS }];
  }));
}

function jobList(round) {
  const list = [];
  for (let id = 1; id <= JOBS; id++) {
    const status = ['done', 'downloading', 'error', 'canceled', 'processing'][id % 5];
    list.push({ id, url: `https://example.com/watch?v=${id}`, mode: id % 2 ? 'video' : 'mp3',
      quality: '720p', status, percent: (id + round) % 100, speed: '2.41MiB/s', eta: '00:17',
      stage: 'Converting to MP3...', downloadedBytes: 1000 * id, totalBytes: 100000 * id,
      title: `Job number ${id}`, file: '', error: 'This video is unavailable or private.',
      thumb: '', height: 720 });
  }
  return list;
}

const TICK_METRICS = { task_ms: 'TaskDuration', script_ms: 'ScriptDuration',
  layout_ms: 'LayoutDuration', style_ms: 'RecalcStyleDuration' };

// Main-thread time (script, style, layout and other task work) over TICKS
// poll ticks, from Chromium's own counters, in seconds per metric. Animations
// and transitions are frozen so that the pulsing bars of processing rows,
// which cost frames whether or not a poll runs, do not count as the tick's work.
async function tickRun(browser, side, changing) {
  let round = 0;
  let answered = 0;
  const { page, context } = await openPage(browser, '/', {
    prepare: preparing(side, (p) => p.route('**/api/jobs', async (route) => {
      if (changing) round++;
      await route.fulfill({ json: jobList(round) });
      answered++;
    })),
  });
  await page.addStyleTag({ content: '*,*::before,*::after{animation:none!important;transition:none!important}' });
  await page.locator('#jobs .job').first().waitFor();
  // The link box takes focus at start; its blinking caret, like the frozen
  // animations, costs frames whether or not a poll runs.
  await page.evaluate(() => document.activeElement?.blur());
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .map((m) => [m.name, m.value]));
  const start = answered;
  const before = await metrics();
  await waitFor(() => answered >= start + TICKS, { what: `${TICKS} ticks`, limit: 120_000 });
  const after = await metrics();
  const ticks = answered - start;
  const rows = await page.locator('#jobs .job').count();
  await context.close();
  const spent = Object.fromEntries(Object.entries(TICK_METRICS)
    .map(([key, name]) => [key, after[name] - before[name]]));
  return { rows, ticks, spent };
}

// Per-tick cost of each side over all its ticks; with a baseline each side
// runs TICK_ROUNDS times, in alternating order.
async function tickCost(browser, all, changing) {
  const rounds = all.length > 1 ? TICK_ROUNDS : 1;
  const runs = Object.fromEntries(all.map((s) => [s.name, []]));
  for (let i = 0; i < rounds; i++) {
    for (const side of inTurn(all, i)) runs[side.name].push(await tickRun(browser, side, changing));
  }
  return Object.fromEntries(all.map(({ name }) => {
    const ticks = runs[name].reduce((sum, r) => sum + r.ticks, 0);
    const perTick = Object.fromEntries(Object.keys(TICK_METRICS).map((key) =>
      [key, runs[name].reduce((sum, r) => sum + r.spent[key], 0) * 1000 / ticks]));
    return [name, { rows: Math.min(...runs[name].map((r) => r.rows)), ...perTick, ticks }];
  }));
}

// Sides measured one after the other, baseline first.
async function eachSide(all, measure) {
  const results = {};
  for (const side of all) results[side.name] = await measure(side);
  return results;
}

try {
  const revision = baselineRevision();
  const baselineTemplate = revision ? templateAt(revision) : undefined;
  await startInstance();
  const served = await request('/');
  if (served.status !== 200) throw new Refusal(`"/" answered ${served.status}`);
  let baseline;
  if (baselineTemplate !== undefined) {
    // The build leaves out the page's whole-line script comments
    // (cmake/EmbedAssetsScript.cmake); the baseline is kept as it shipped.
    const template = fs.readFileSync(path.join(repoRoot, 'web/index.html'), 'utf8')
      .replace(/\n[ \t]*\/\/[^\n]*/g, '');
    baseline = fill(baselineTemplate, placeholderValues(template, served.body.toString()));
    console.log(`baseline=${revision} binary=${process.env.ORLINDE_BINARY}`);
  }
  const all = sides(served.body, baseline);
  const browser = await launchBrowser();
  report('page_weight', await eachSide(all, (side) => pageWeight(browser, side)),
    { goalOn: 'loaded_bytes', goal: GOALS.weight });
  report('navigation_to_first_drawn_state_ms', await firstDrawnState(browser, all),
    { goalOn: 'median', goal: GOALS.drawn, digits: 1 });
  for (const changing of [false, true]) {
    report(`poll_tick_${changing ? 'changed' : 'unchanged'}_jobs=${JOBS}`,
      await tickCost(browser, all, changing), { goalOn: 'task_ms', goal: GOALS.tick, digits: 2 });
  }
} catch (error) {
  if (!(error instanceof Refusal)) throw error;
  console.error(`page_bench: ${error.message}`);
  process.exitCode = 1;
} finally {
  await endAll();
}
