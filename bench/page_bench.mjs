// Figures of the page in Debian's Chromium against the real binary:
//   - page weight: the bytes of "/" and of everything it loads, and the
//     number of requests that leave the loopback server (must be 0);
//   - navigation to the first drawn state: from the start of navigation to
//     the first frame with the main screen showing (first state answered);
//   - one poll tick with 500 jobs in the list: main-thread time per tick
//     when the list is unchanged (no redraw) and when it changes every tick,
//     animations frozen.
//
// Usage: node bench/page_bench.mjs   (ORLINDE_BINARY, else the linux-release test build)
// Prints one line per figure.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.ORLINDE_BINARY ||= path.join(repoRoot, 'build/linux-release/tests/orlinde-test');
const { ORIGIN, endAll, launchBrowser, openMainPage, openPage, startInstance, waitFor } =
  await import('../tests/browser/harness.mjs');

const NAVIGATIONS = 20;
const JOBS = 500;
const TICKS = 10;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

async function pageWeight(browser) {
  const sizes = [];
  const outside = [];
  const { page, context } = await openMainPage(browser, {
    prepare(p) {
      p.on('request', (r) => { if (!r.url().startsWith(ORIGIN)) outside.push(r.url()); });
      p.on('requestfinished', (r) => sizes.push(r.sizes()));
    },
  });
  // Sizes arrive after their requests finish; wait for every one asked for.
  const requests = sizes.length;
  const bytes = (await Promise.all(sizes)).reduce((sum, s) => sum + s.responseBodySize, 0);
  const html = (await (await page.request.get(`${ORIGIN}/`)).body()).length;
  await context.close();
  console.log(`page_weight html_bytes=${html} loaded_bytes=${bytes} requests=${requests} ` +
    `outside_requests=${outside.length}`);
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

async function firstDrawnState(browser) {
  const drawn = [];
  const contentful = [];
  for (let i = 0; i < NAVIGATIONS; i++) {
    const { page, context } = await openPage(browser, '/',
      { prepare: (p) => p.addInitScript(markFirstDrawnState) });
    const at = await waitFor(() => page.evaluate(() => window.__drawnAt), { what: 'the main screen' });
    drawn.push(at);
    contentful.push(await page.evaluate(() =>
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
    await context.close();
  }
  console.log(`navigation_to_first_drawn_state_ms median=${percentile(drawn, 0.5).toFixed(1)} ` +
    `p90=${percentile(drawn, 0.9).toFixed(1)} first_contentful_paint_median=` +
    `${percentile(contentful, 0.5).toFixed(1)} runs=${NAVIGATIONS}`);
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

// Main-thread time (script, style, layout and other task work) per poll tick,
// from Chromium's own counters over TICKS ticks. Animations and transitions
// are frozen so that the pulsing bars of processing rows, which cost frames
// whether or not a poll runs, do not count as the tick's work.
async function tickCost(browser, changing) {
  let round = 0;
  let answered = 0;
  const { page, context } = await openPage(browser, '/', {
    prepare: (p) => p.route('**/api/jobs', async (route) => {
      if (changing) round++;
      await route.fulfill({ json: jobList(round) });
      answered++;
    }),
  });
  await page.addStyleTag({ content: '*,*::before,*::after{animation:none!important;transition:none!important}' });
  await page.locator('#jobs .job').first().waitFor();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .map((m) => [m.name, m.value]));
  const start = answered;
  const before = await task();
  await waitFor(() => answered >= start + TICKS, { what: `${TICKS} ticks`, limit: 120_000 });
  const after = await task();
  const per = (name) => ((after[name] - before[name]) * 1000 / (answered - start)).toFixed(2);
  const rows = await page.locator('#jobs .job').count();
  await context.close();
  console.log(`poll_tick_${changing ? 'changed' : 'unchanged'}_jobs=${JOBS} rows=${rows} ` +
    `task_ms=${per('TaskDuration')} script_ms=${per('ScriptDuration')} ` +
    `layout_ms=${per('LayoutDuration')} style_ms=${per('RecalcStyleDuration')} ticks=${answered - start}`);
}

try {
  await startInstance();
  const browser = await launchBrowser();
  await pageWeight(browser);
  await firstDrawnState(browser);
  await tickCost(browser, false);
  await tickCost(browser, true);
} finally {
  await endAll();
}
