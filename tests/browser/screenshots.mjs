// Screenshots of the page at the app window's size (560 x 640): the
// agreement dialog, the setup screen running and failed, a failed repair, the main
// screen dark and light, the folder picker, the About dialog in both themes, the job rows
// in each state, and in both themes a refused probe, the footer with all its
// buttons, the not-ready footer, the three legal pages (whole) and the
// uninstall dialog; the main screen and About 320 px wide, at 200% zoom,
// in forced colours and with reduced motion; then the farewell screen of a
// real uninstall; written
// as PNG files into the folder given as the only argument.
//   node tests/browser/screenshots.mjs OUT_FOLDER
// Uses the same binary as the tests (ORLINDE_BINARY, else the linux-asan
// build) on a private set of folders.

import fs from 'node:fs';
import path from 'node:path';
import {
  SAMPLE_JOBS, answerCalls, endAll, launchBrowser, openMainPage, openPage, setupDrawn,
  startInstance, waitFor,
} from './harness.mjs';

const outFolder = process.argv[2];
if (!outFolder) {
  console.error('usage: node screenshots.mjs OUT_FOLDER');
  process.exit(2);
}
fs.mkdirSync(outFolder, { recursive: true });

// target: the page, or a locator for one element.
async function shot(target, name) {
  const file = path.join(path.resolve(outFolder), `${name}.png`);
  await target.screenshot({ path: file });
  console.log(`wrote ${file}`);
}


// Opens an overlay with its button and waits until it shows.
async function openOverlay(page, button, overlay) {
  await page.click(`#${button}`);
  await page.locator(`#${overlay}`).waitFor({ state: 'visible' });
  // Let the dialog's entrance settle before the picture.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Stores the theme and reloads the page in it.
async function reloadInTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem('orl-theme', t), theme);
  await page.reload();
  await page.locator('main').waitFor({ state: 'visible' });
}

const RUNTIME = 'Get the JavaScript runtime';
const INSTALL = { name: 'Install Orlinde and add shortcuts', status: 'waiting', percent: 0, detail: '' };
const SETUP_RUNNING = { running: true, error: '', items: [
  { name: 'Video downloader (yt-dlp)', status: 'done', percent: 100, detail: 'Ready' },
  { name: 'Video & audio converter (FFmpeg)', status: 'working', percent: 41.7,
    detail: '48.31 MB / 115.80 MB  -  9.12 MB/s' },
  { name: RUNTIME, status: 'waiting', percent: 0, detail: '' }, INSTALL] };
const SETUP_FAILED = { running: false,
  error: 'The video downloader could not be downloaded. Please check your internet connection and press Retry.\nserver returned 404 Not Found',
  items: [{ name: 'Video downloader (yt-dlp)', status: 'error', percent: 12, detail: '2.81 MB / 23.40 MB' },
    { name: 'Video & audio converter (FFmpeg)', status: 'waiting', percent: 0, detail: '' },
    { name: RUNTIME, status: 'waiting', percent: 0, detail: '' }, INSTALL] };
// Linux without the system's FFmpeg: the longest sentence, on the second step.
const SETUP_NO_FFMPEG = { running: false,
  error: 'FFmpeg is not installed on this computer. Install the Debian package "ffmpeg" (sudo apt install ffmpeg), then press Retry.',
  items: [{ name: 'Video downloader (yt-dlp)', status: 'done', percent: 100, detail: 'Ready' },
    { name: 'Video & audio converter (FFmpeg)', status: 'error', percent: 0, detail: '' },
    { name: RUNTIME, status: 'waiting', percent: 0, detail: '' }, INSTALL] };
// The runtime's archive without its program, on the third step.
const SETUP_NO_RUNTIME = { running: false,
  error: 'Could not download the JavaScript runtime.\nthe deno archive must contain deno exactly once',
  items: [{ name: 'Video downloader (yt-dlp)', status: 'done', percent: 100, detail: 'Ready' },
    { name: 'Video & audio converter (FFmpeg)', status: 'done', percent: 100, detail: 'Ready' },
    { name: RUNTIME, status: 'error', percent: 100, detail: 'Unpacking...' }, INSTALL] };

try {
  const browser = await launchBrowser();
  // A new user: the agreement dialog, then the setup screen as it runs and
  // as it shows a failure (the state answered in the browser).
  const first = await startInstance({ accepted: false });
  const { page: agreementPage, context: agreementContext } = await openPage(browser, '/');
  await agreementPage.locator('#agreement').waitFor({ state: 'visible' });
  await shot(agreementPage, 'agreement');
  await agreementPage.check('#acceptTerms');
  await agreementPage.check('#acceptUse');
  const answerSetupState = await answerCalls(agreementPage, '/api/state');
  // A repair that failed while the tools are in place: the same screen,
  // with the way back to the downloader.
  for (const [name, setup, ready] of [['setup-running', SETUP_RUNNING, false],
    ['setup-failed', SETUP_FAILED, false], ['setup-no-ffmpeg', SETUP_NO_FFMPEG, false],
    ['setup-no-runtime', SETUP_NO_RUNTIME, false],
    ['repair-failed', SETUP_FAILED, true]]) {
    answerSetupState((real) => ({ ...real, agreementAccepted: true, ready, setup }));
    await agreementPage.locator('#agreement').waitFor({ state: 'hidden' });
    await setupDrawn(agreementPage, setup, ready);
    await shot(agreementPage, name);
  }
  await agreementContext.close();
  await first.stop();

  // The harness puts the build's stand-in deno in the bin folder, so About
  // shows a version.
  await startInstance();
  const { page } = await openMainPage(browser);
  const answerState = await answerCalls(page, '/api/state');
  const answerJobs = await answerCalls(page, '/api/jobs');
  const answerOpen = await answerCalls(page, '/api/jobs/open');
  const answerInfo = await answerCalls(page, '/api/info');

  await shot(page, 'main-dark');
  await reloadInTheme(page, 'light');
  await shot(page, 'main-light');

  await reloadInTheme(page, 'dark');
  await openOverlay(page, 'chg', 'fModal');
  await page.waitForFunction(() => document.getElementById('fpPath').textContent !== '');
  await shot(page, 'picker');
  await page.click('#fpCancel');
  for (const theme of ['dark', 'light']) {
    await reloadInTheme(page, theme);
    await openOverlay(page, 'about', 'aModal');
    await waitFor(async () => (await page.textContent('#aDeno')) === '2.9.5', { what: "deno's version in About" });
    await shot(page, theme === 'dark' ? 'about' : 'about-light');
    await page.click('#aClose');
  }
  await reloadInTheme(page, 'dark');

  // The Downloads card with a row in each state, answered in the browser.
  answerJobs({ json: SAMPLE_JOBS });
  await page.locator('#jobs .job').first().waitFor();
  // The list scrolls inside 170 px; unrolled here so every row is seen.
  await page.addStyleTag({ content: '#jobs{max-height:none !important}' });
  await shot(page.locator('#jobs'), 'jobs');
  // A finished row whose file has gone since, as Open finds it.
  answerOpen({ status: 404, json: { error: 'The file was moved or deleted.' } });
  const doneRow = page.locator('#jobs .job').filter({ has: page.getByRole('button', { name: 'Open' }) }).first();
  await doneRow.getByRole('button', { name: 'Open' }).click();
  await waitFor(async () => /moved or deleted/.test(await doneRow.textContent()), { what: 'the gone-file row' });
  await shot(page.locator('#jobs'), 'jobs-file-gone');
  answerJobs(null);

  // The whole page from its top, footer included.
  const whole = { screenshot: (o) => page.screenshot({ ...o, fullPage: true }) };
  for (const theme of ['dark', 'light']) {
    await reloadInTheme(page, theme);
    // A probe refused without a sentence, with the quality list below it.
    answerInfo({ status: 400, json: { error: '' } });
    await page.fill('#url', 'https://example.com/watch?v=unreadable');
    await page.press('#url', 'Enter');
    await page.locator('#infoMsg.err').waitFor();
    await shot(whole, `link-error-${theme}`);

    // The footer with every button, including those this build still hides
    // until their routes exist.
    await page.evaluate(() => ['upd', 'fix'].forEach(
      (id) => document.getElementById(id).classList.remove('hidden')));
    await page.mouse.move(0, 0);   // no hover left from an earlier click
    await shot(page.locator('footer'), `footer-${theme}`);

    // Not ready (setup running again): the version line is "yt-dlp" alone.
    answerState((real) => ({ ...real, ready: false }));
    await page.locator('main').waitFor({ state: 'hidden' });
    await shot(whole, `not-ready-${theme}`);
    answerState(null);

    // The legal pages as this build serves them.
    for (const legal of ['terms', 'privacy', 'licenses']) {
      await page.goto(new URL(`/${legal}`, page.url()).href);
      await shot(whole, `${legal}-${theme}`);
    }
    await page.goto(new URL('/', page.url()).href);
    await page.locator('main').waitFor({ state: 'visible' });
  }

  // The uninstall dialog while a download runs, in both themes; then a real
  // uninstall's farewell screen (the program ends after it).
  for (const theme of ['light', 'dark']) {
    answerState((real) => ({ ...real, active: 1 }));
    await reloadInTheme(page, theme);
    await waitFor(() => page.evaluate(() => window._active > 0));
    await openOverlay(page, 'unin', 'uModal');
    await shot(page, `uninstall-${theme}`);
    answerState(null);
    if (theme === 'light') await page.click('#uNo');
  }

  // The main screen and About as they look in a window 320 px wide, zoomed
  // to 200%, in high contrast and with less motion.
  for (const [name, options, media] of [
    ['narrow-320', { viewport: { width: 320, height: 640 } }, {}],
    ['zoom-200', { viewport: { width: 280, height: 320 }, deviceScaleFactor: 2 }, {}],
    ['forced-colors', {}, { forcedColors: 'active' }],
    ['reduced-motion', {}, { reducedMotion: 'reduce' }]]) {
    const context = await browser.newContext({ viewport: { width: 560, height: 640 }, ...options });
    const { page: view } = await openPage(browser, '/', { context, async prepare(p) {
      await p.emulateMedia(media);
      (await answerCalls(p, '/api/jobs'))({ json: SAMPLE_JOBS });
      (await answerCalls(p, '/api/info'))({ json: { title: 'A clip to save, with a title long ' +
        'enough to wrap', uploader: 'Someone', duration: 754, thumb: '', heights: [1080, 720] } });
    } });
    await view.locator('main').waitFor({ state: 'visible' });
    await view.fill('#url', 'https://example.com/watch?v=preview');
    await view.press('#url', 'Enter');
    await view.locator('#preview').waitFor({ state: 'visible' });
    await view.locator('#jobs .job').nth(5).waitFor();
    await shot({ screenshot: (o) => view.screenshot({ ...o, fullPage: true }) }, `${name}-main`);
    // Rows below the window are drawn once scrolled to, as a person sees them.
    await shot(view.locator('#jobs'), `${name}-jobs`);
    await openOverlay(view, 'about', 'aModal');
    await shot(view, `${name}-about`);
    await context.close();
  }

  await page.click('#uYes');
  await page.locator('#bye').waitFor({ state: 'visible' });
  await shot(page, 'farewell-dark');
} finally {
  await endAll();
}
