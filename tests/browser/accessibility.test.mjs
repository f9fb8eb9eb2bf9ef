// The page's screens checked by axe-core against the WCAG 2.1 A and AA rules,
// in each state a user meets and in both themes, through the real binary.
// axe runs in the page's own world through the browser's debugging
// protocol; the page's content security policy stays as it is.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import {
  SAMPLE_JOBS, answerCalls, endAll, launchBrowser, openMainPage, openPage, setupDrawn,
  startInstance, waitFor,
} from './harness.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8');
const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// The violations axe finds on the page as it is, one line each, naming the
// state, the rule and the elements; rules in off are not checked.
async function violations(page, state, off = []) {
  // A dialog still fading in has colours between two themes: axe looks once
  // every animation that ends has ended.
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
    .map((a) => a.finished.catch(() => {}))));
  await page.evaluate((source) => { if (!window.axe) (0, eval)(source); }, axeSource);
  const found = await page.evaluate(({ tags, off }) => window.axe.run(document,
    { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
      rules: Object.fromEntries(off.map((id) => [id, { enabled: false }])) })
    .then((r) => r.violations.map((v) => ({ id: v.id, help: v.help,
      targets: v.nodes.map((n) => n.target.join(' ')) }))), { tags: WCAG21_AA, off });
  return found.map((v) => `${state}: ${v.id} (${v.help}) at ${v.targets.join(', ')}`);
}


const STEP = (name, status, percent = 0, detail = '') => ({ name, status, percent, detail });
const SETUP_STATES = [
  ['running', { running: true, error: '', items: [STEP('Video downloader (yt-dlp)', 'done', 100, 'Ready'),
    STEP('Video & audio converter (FFmpeg)', 'working', 41.7, '19.50 MB / 46.80 MB'),
    STEP('Get the JavaScript runtime', 'waiting'), STEP('Install Orlinde and add shortcuts', 'waiting')] },
  false],
  ['failed with Retry', { running: false, error: 'The download of yt-dlp failed: the network is unreachable.',
    items: [STEP('Video downloader (yt-dlp)', 'error', 12, '2.81 MB / 23.40 MB'),
      STEP('Video & audio converter (FFmpeg)', 'waiting'), STEP('Get the JavaScript runtime', 'waiting'),
      STEP('Install Orlinde and add shortcuts', 'waiting')] }, false],
  ['done', { running: false, error: '', items: [STEP('Video downloader (yt-dlp)', 'done', 100, 'Ready'),
    STEP('Video & audio converter (FFmpeg)', 'done', 100, 'Ready'),
    STEP('Get the JavaScript runtime', 'done', 100, 'Ready'),
    STEP('Install Orlinde and add shortcuts', 'done', 100, 'Ready')] }, false],
];
// A repair that failed while the tools are in place: Retry and the way back.
SETUP_STATES.push(['failed repair with the way back', SETUP_STATES[1][1], true]);

async function reloadInTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem('orl-theme', t), theme);
  await page.reload();
  await page.locator('main').waitFor({ state: 'visible' });
}

// What is cut off or reaches past the window's right edge: elements wider
// than the page, and text cut short by an ellipsis or a line limit (text
// fields scroll their own text and are left out).
const cutOff = (page, where) => page.evaluate((where) => {
  const width = document.documentElement.clientWidth;
  const found = [];
  if (document.documentElement.scrollWidth > width) found.push(`${where}: the page scrolls sideways`);
  for (const el of document.querySelectorAll('body *')) {
    if (!el.getClientRects().length || el.closest('.hidden') || el.matches('input, select')) continue;
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const clipped = (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) ||
      (style.webkitLineClamp !== 'none' && el.scrollHeight > el.clientHeight + 1);
    if (box.right > width + 0.5 || clipped) {
      found.push(`${where}: ${el.tagName.toLowerCase()}#${el.id}.${el.className} ` +
        `${clipped ? 'is cut short' : `ends at ${Math.round(box.right)} of ${width} px`}`);
    }
  }
  return found;
}, where);

describe('accessibility', { timeout: 10 * 60_000 }, () => {
  let browser;
  let instance;
  before(async () => {
    instance = await startInstance();
    browser = await launchBrowser();
  });
  after(endAll);

  test('the main screen, its dialogs and the legal pages in both themes', async () => {
    const { page, context } = await openMainPage(browser);
    const answerInfo = await answerCalls(page, '/api/info');
    const answerJobs = await answerCalls(page, '/api/jobs');
    const found = [];
    for (const theme of ['dark', 'light']) {
      answerJobs(null);
      await reloadInTheme(page, theme);
      found.push(...await violations(page, `main, empty, ${theme}`));

      await page.click('#about');
      await page.locator('#aModal').waitFor({ state: 'visible' });
      found.push(...await violations(page, `About, ${theme}`));
      await page.click('#aClose');

      await page.click('#chg');
      await page.locator('#fModal').waitFor({ state: 'visible' });
      await page.waitForFunction(() => document.getElementById('fpPath').textContent !== '');
      found.push(...await violations(page, `folder picker, ${theme}`));
      await page.click('#fpCancel');

      // A preview with its quality list, answered in the browser.
      answerInfo({ json: { title: 'A clip to save', uploader: 'Someone', duration: 754, thumb: '',
        heights: [1080, 720, 480] } });
      await page.fill('#url', 'https://example.com/watch?v=preview');
      await page.press('#url', 'Enter');
      await page.locator('#preview').waitFor({ state: 'visible' });
      found.push(...await violations(page, `preview with its qualities, ${theme}`));

      answerJobs({ json: SAMPLE_JOBS });
      await page.locator('#jobs .job').nth(5).waitFor();
      found.push(...await violations(page, `jobs in every state, ${theme}`));

      for (const legal of ['terms', 'privacy', 'licenses']) {
        await page.goto(new URL(`/${legal}`, page.url()).href);
        found.push(...await violations(page, `${legal} page, ${theme}`));
      }
      await page.goto(new URL('/', page.url()).href);
      await page.locator('main').waitFor({ state: 'visible' });
    }
    assert.deepEqual(found, []);
    await context.close();
  });

  test('the agreement, the setup screen and the uninstall dialog in both themes', async () => {
    await instance.stop();
    const first = await startInstance({ accepted: false });
    const found = [];
    try {
      const { page, context } = await openPage(browser, '/');
      const answerState = await answerCalls(page, '/api/state');
      for (const theme of ['dark', 'light']) {
        answerState(null);
        await page.evaluate((t) => localStorage.setItem('orl-theme', t), theme);
        await page.reload();
        await page.locator('#agreement').waitFor({ state: 'visible' });
        found.push(...await violations(page, `agreement, ${theme}`));
        for (const [name, setup, ready] of SETUP_STATES) {
          answerState((real) => ({ ...real, agreementAccepted: true, ready, setup }));
          await page.locator('#agreement').waitFor({ state: 'hidden' });
          await setupDrawn(page, setup, ready);
          found.push(...await violations(page, `setup ${name}, ${theme}`));
        }
      }
      await context.close();
    } finally {
      await first.stop();
      instance = await startInstance();
    }

    const main = await openMainPage(browser);
    const answerState = await answerCalls(main.page, '/api/state');
    answerState((real) => ({ ...real, active: 1 }));
    for (const theme of ['dark', 'light']) {
      await reloadInTheme(main.page, theme);
      await waitFor(() => main.page.evaluate(() => window._active > 0));
      await main.page.click('#unin');
      await main.page.locator('#uModal').waitFor({ state: 'visible' });
      found.push(...await violations(main.page, `uninstall dialog with its warning, ${theme}`));
      await main.page.click('#uNo');
    }
    // A real uninstall, which ends the program after its farewell; the
    // window stays open for axe.
    answerState(null);
    await main.page.evaluate(() => { window.close = () => {}; });
    await main.page.click('#unin');
    await main.page.click('#uYes');
    await main.page.locator('#bye').waitFor({ state: 'visible' });
    found.push(...await violations(main.page, 'farewell, light'));
    await instance.stop();
    instance = await startInstance();
    assert.deepEqual(found, []);
    await main.context.close();
  });

  test('at 320 px wide, at 200% zoom and with large text nothing is cut off or scrolls sideways',
    async () => {
      const found = [];
      const LONG = 'A clip to save with a title long enough to need a second and a third line';
      for (const [what, viewport, deviceScaleFactor, textSize] of [
        ['320 px wide', { width: 320, height: 640 }, 1, 0],
        ['200% zoom', { width: 280, height: 320 }, 2, 0],
        ['text at 32 px', { width: 560, height: 640 }, 1, 32]]) {
        const context = await browser.newContext({ viewport, deviceScaleFactor });
        const { page } = await openPage(browser, '/', { context, async prepare(p) {
          if (textSize) {
            // The browser's own text size setting, as a person raises it.
            await (await context.newCDPSession(p)).send('Page.setFontSizes',
              { fontSizes: { standard: textSize, fixed: textSize } });
          }
          (await answerCalls(p, '/api/info'))({ json: { title: LONG, uploader: 'Someone',
            duration: 754, thumb: '', heights: [1080, 720] } });
          (await answerCalls(p, '/api/jobs'))({ json: SAMPLE_JOBS.map((j) => ({ ...j,
            title: j.title && `${j.title}, ${LONG}` })) });
        } });
        await page.locator('main').waitFor({ state: 'visible' });
        await page.fill('#url', 'https://example.com/watch?v=narrow');
        await page.press('#url', 'Enter');
        await page.locator('#preview').waitFor({ state: 'visible' });
        await page.locator('#jobs .job').nth(5).waitFor();
        found.push(...await cutOff(page, `${what}, main`));
        for (const [button, overlay] of [['about', 'aModal'], ['chg', 'fModal'], ['unin', 'uModal']]) {
          await page.click(`#${button}`);
          await page.locator(`#${overlay}`).waitFor({ state: 'visible' });
          found.push(...await cutOff(page, `${what}, #${overlay}`));
          await page.keyboard.press('Escape');
        }
        for (const legal of ['terms', 'privacy', 'licenses']) {
          await page.goto(new URL(`/${legal}`, page.url()).href);
          found.push(...await cutOff(page, `${what}, ${legal}`));
        }
        await context.close();
      }
      assert.deepEqual(found, []);
    });

  test('less motion stops every animation; high contrast keeps progress and the format visible',
    async () => {
      const { page, context } = await openMainPage(browser);
      (await answerCalls(page, '/api/jobs'))({ json: SAMPLE_JOBS });
      await page.locator('#jobs .job').nth(5).waitFor();
      const animating = () => page.evaluate(() => document.getAnimations()
        .filter((a) => a.playState === 'running').length);
      assert.ok(await animating() > 0, 'the converting row pulses');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await waitFor(async () => (await animating()) === 0, { what: 'every animation to stop' });

      await page.emulateMedia({ reducedMotion: null, forcedColors: 'active' });
      const drawn = await page.evaluate(() => {
        const bar = document.querySelector('#jobs .bar > i[style*="42"]');
        const style = (el) => getComputedStyle(el);
        return { bar: style(bar).backgroundColor, barAdjust: style(bar).forcedColorAdjust,
          chosen: style(document.getElementById('mVideo')).outlineStyle };
      });
      assert.notEqual(drawn.bar, 'rgba(0, 0, 0, 0)');
      assert.equal(drawn.barAdjust, 'none');
      assert.equal(drawn.chosen, 'solid');
      // Off: in forced colours the system chooses every colour pair, and axe
      // weighs the page's own backgrounds, which the browser no longer draws.
      assert.deepEqual(await violations(page, 'forced colors, jobs in every state',
        ['color-contrast']), []);
      await context.close();
    });
});
