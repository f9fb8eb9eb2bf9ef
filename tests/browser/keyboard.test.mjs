// The page driven with keys alone, in Chromium against the real binary:
// from a typed link to an opened file with the real yt-dlp and FFmpeg; the
// folder picker by arrow keys; focus kept on a row's buttons while the list
// redraws; every dialog takes focus when it opens, keeps Tab and Shift+Tab
// inside while it is open, closes on Escape where it can be cancelled, and
// gives focus back to what opened it; the agreement stays until answered.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  answerCalls, binaryPath, endAll, heard, launchBrowser, listedJob, makeClip, makeSandbox,
  openMainPage, openPage, recordAnnouncements, startInstance, startMediaServer, waitFor,
  writeVideoPage,
} from './harness.mjs';

describe('keyboard', { timeout: 10 * 60_000 }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(endAll);

  const focusInside = (page, selector) => page.evaluate((s) => {
    const at = document.activeElement;
    return document.querySelector(s).contains(at) && at !== document.body;
  }, selector);
  const focusedId = (page) => page.evaluate(() => document.activeElement.id);
  const focusIs = (page, selector) => page.evaluate((s) => document.activeElement.matches(s), selector);

  // Presses Tab (Shift+Tab when back) until focus is on what selector finds.
  async function tabTo(page, selector, { back = false } = {}) {
    for (let presses = 0; presses < 40; ++presses) {
      if (await focusIs(page, selector)) return;
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    }
    assert.fail(`${back ? 'Shift+Tab' : 'Tab'} never reached ${selector}`);
  }

  test('a typed link becomes an opened file, and the picker works by arrow keys', async (t) => {
    const sandbox = makeSandbox();
    const server = await startMediaServer(sandbox.media);
    t.after(() => server.close());
    await makeClip(path.join(sandbox.media, 'clip.mp4'));
    writeVideoPage(path.join(sandbox.media, 'page.html'), { title: 'Keyboard Clip',
      videoUrl: server.url('clip.mp4') });
    for (const name of ['Alpha', 'Beta']) fs.mkdirSync(path.join(sandbox.out, name));
    // Open hands the file to xdg-open: a stand-in that writes down what it got.
    fs.symlinkSync(path.join(path.dirname(binaryPath()), 'fake_browser'),
      path.join(sandbox.emptyPath, 'xdg-open'));
    const openedLog = path.join(sandbox.tmp, 'opened.log');
    const instance = await startInstance({ sandbox,
      env: { ORL_FAKE_BROWSER_LOG: openedLog, ORL_FAKE_BROWSER_LIFETIME_MS: '0' } });
    t.after(() => instance.stop());
    const { page, context } = await openMainPage(browser,
      { prepare: (p) => p.addInitScript(recordAnnouncements) });

    await waitFor(() => focusIs(page, '#url'), { what: 'the link box to have focus at start' });
    await page.keyboard.type(server.url('page.html'));
    await page.keyboard.press('Enter');
    await heard(page, 'Video found: Keyboard Clip.');
    await tabTo(page, '#mMp3');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#mMp3', 'aria-pressed'), 'true');
    await tabTo(page, '#mVideo', { back: true });
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#mVideo', 'aria-pressed'), 'true');
    await tabTo(page, '#quality');
    await tabTo(page, '#dl');
    await page.keyboard.press('Enter');
    await heard(page, 'Added to downloads: Keyboard Clip.');
    await heard(page, 'Finished: Keyboard Clip.');

    await tabTo(page, '#jobs button[onclick^="openFile"]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-describedby')
      && document.getElementById(document.activeElement.getAttribute('aria-describedby'))
        .textContent), 'Keyboard Clip', 'Open is described by its row');
    await page.keyboard.press('Enter');
    const saved = fs.readdirSync(sandbox.out).find((f) => f.endsWith('.mp4'));
    assert.ok(saved, `the saved file is in ${sandbox.out}`);
    await waitFor(() => fs.existsSync(openedLog) &&
      fs.readFileSync(openedLog, 'utf8').includes(path.join(sandbox.out, saved)),
    { what: 'xdg-open to get the saved file' });

    // The folder picker: Tab to the first folder, Down, Up and End move
    // between folders, Enter opens one and focus stays in the list, Select
    // this folder chooses it.
    await tabTo(page, '#chg', { back: true });
    await page.keyboard.press('Enter');
    await page.locator('#fpList .frow').first().waitFor();
    await tabTo(page, '#fpList .frow');
    const focusedFolder = () => page.evaluate(() => document.activeElement.querySelector('.nm')
      ?.textContent);
    assert.equal(await focusedFolder(), 'Alpha');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedFolder(), 'Beta');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await page.textContent('#fpPath')) === path.join(sandbox.out, 'Beta'),
      { what: 'the picker to open Beta' });
    assert.ok(await focusInside(page, '#fpList'), 'focus stays in the list it opened');
    await tabTo(page, '#fpSel');
    await page.keyboard.press('Enter');
    await page.locator('#fModal').waitFor({ state: 'hidden' });
    assert.equal(await focusedId(page), 'chg');
    assert.equal((await instance.state()).outdir, path.join(sandbox.out, 'Beta'));

    // Remove by keys: focus goes to the list, not back to the page's start.
    await tabTo(page, '#jobs button[onclick^="removeJob"]');
    await page.keyboard.press('Enter');
    await page.locator('#jobs .empty').waitFor();
    assert.equal(await focusedId(page), 'jobs');
    await context.close();
  });

  test("a row's button keeps focus while the list redraws, and moves within its row", async (t) => {
    const instance = await startInstance();
    t.after(() => instance.stop());
    const { page, context } = await openMainPage(browser);
    const answerJobs = await answerCalls(page, '/api/jobs');
    const job = listedJob;
    let percent = 1;
    answerJobs(() => [job(1, 'done'), job(2, 'downloading', { percent: percent++ })]);
    await page.locator('#jobs .job').nth(1).waitFor();
    await page.focus('#jobs button[onclick="cancelJob(2)"]');
    const drawn = percent;
    await waitFor(() => percent > drawn + 3, { what: 'three redraws' });
    assert.ok(await focusIs(page, 'button[onclick="cancelJob(2)"]'), 'Cancel kept focus');

    // Its download ends: Cancel gives way to Open, which takes focus.
    answerJobs(() => [job(1, 'done'), job(2, 'done')]);
    await waitFor(() => focusIs(page, 'button[onclick="openFile(2)"]'), { what: 'focus on Open' });
    // Clear finished empties the list: focus goes to it.
    await tabTo(page, '#clr', { back: true });
    await page.keyboard.press('Enter');
    answerJobs(() => []);
    await page.locator('#jobs .empty').waitFor();
    assert.equal(await focusedId(page), 'jobs');
    await context.close();
  });

  // Presses key count times; true when focus stayed inside the overlay each time.
  async function staysInside(page, overlay, key, count) {
    for (let i = 0; i < count; ++i) {
      await page.keyboard.press(key);
      if (!await focusInside(page, overlay)) return false;
    }
    return true;
  }

  test('About, the folder picker and Uninstall trap focus, close on Escape and give it back',
    async (t) => {
      const instance = await startInstance();
      t.after(() => instance.stop());
      const { page, context } = await openMainPage(browser);
      for (const [opener, overlay] of [['about', '#aModal'], ['chg', '#fModal'], ['unin', '#uModal']]) {
        await page.focus(`#${opener}`);
        await page.keyboard.press('Enter');
        await page.locator(overlay).waitFor({ state: 'visible' });
        assert.ok(await focusInside(page, overlay), `${overlay} took focus`);
        assert.ok(await staysInside(page, overlay, 'Tab', 25), `Tab stays in ${overlay}`);
        assert.ok(await staysInside(page, overlay, 'Shift+Tab', 25), `Shift+Tab stays in ${overlay}`);
        await page.keyboard.press('Escape');
        await page.locator(overlay).waitFor({ state: 'hidden' });
        assert.equal(await focusedId(page), opener, `focus went back to #${opener}`);
      }
      await context.close();
    });

  test('the agreement takes focus and stays open on Escape', async (t) => {
    const instance = await startInstance({ accepted: false });
    t.after(() => instance.stop());
    const { page, context } = await openPage(browser, '/');
    await page.locator('#agreement').waitFor({ state: 'visible' });
    assert.ok(await focusInside(page, '#agreement'));
    assert.ok(await staysInside(page, '#agreement', 'Tab', 20));
    await page.keyboard.press('Escape');
    assert.ok(await page.isVisible('#agreement'));
    await context.close();
  });
});
