// The uninstall dialog and the farewell screen in Chromium against the real
// binary: the application folder shown, the warning only while a download
// runs, a refusal that leaves the dialog usable, and a real uninstall that
// ends the program while the page stops polling and asks its window to close.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endAll, launchBrowser, makeMedia, makeSandbox, openMainPage, openPage, repoRoot, startInstance,
  startMediaServer, waitFor,
} from './harness.mjs';

const UNEXPECTED = 'The app folder has an unexpected name, so nothing was removed.';

// The steps of the dialog (titles and lines) and the farewell's first line,
// in each system's words.
const WORDS = {
  windows: [
    'Stop any downloads', 'Anything in progress is canceled first.',
    'Remove the shortcuts', 'The Desktop icon and Start Menu entry.',
    'Remove the Windows entry', 'So it no longer shows in Installed apps.',
    'Open the app folder, then close',
    'A File Explorer window opens at the folder below, and this app closes.',
    'The shortcuts and Windows entry are removed, and a File Explorer window has opened at:',
  ],
  linux: [
    'Stop any downloads', 'Anything in progress is canceled first.',
    'Remove the shortcuts', 'The launcher on the desktop.',
    'Remove the menu entries', 'So it and its Uninstall action leave the applications menu.',
    'Open the app folder, then close',
    'The file manager opens at the folder below, and this app closes.',
    'The shortcuts and menu entries are removed, and the file manager has opened at:',
  ],
};
const uninstallWords = (page) => page.evaluate(() => [
  ...[...document.querySelectorAll('#uModal .usteps li')]
    .flatMap((li) => [li.querySelector('b').textContent, li.querySelector('.d').textContent]),
  document.querySelector('#bye p').textContent,
]);

// Counts the window's close requests instead of letting the test lose its page.
const recordCloseRequests = () => {
  window.__closeRequests = 0;
  window.close = () => { window.__closeRequests += 1; };
};

describe('uninstall', { timeout: 10 * 60_000 }, () => {
  let browser;
  let server;
  let media;
  let sandbox;

  before(async () => {
    sandbox = makeSandbox();
    server = await startMediaServer(sandbox.media, { throttled: { 'slow.mp4': 8000 } });
    media = await makeMedia(sandbox.media, server.url());
    browser = await launchBrowser();
  });
  after(endAll);

  const visible = (page, id) => page.locator(`#${id}`).isVisible();

  test('the dialog, its warning, a refusal, then the farewell and the end', async () => {
    const instance = await startInstance({ sandbox });
    const ended = new Promise((resolve) => instance.process.once('exit', resolve));
    const { page, context } = await openMainPage(browser, {
      prepare: (p) => p.addInitScript(recordCloseRequests),
    });

    await page.click('#unin');
    await page.locator('#uModal').waitFor({ state: 'visible' });
    assert.equal(await page.inputValue('#uFolder'), sandbox.appDir);
    assert.deepEqual(await uninstallWords(page), WORDS.linux);
    assert.equal(await visible(page, 'uWarn'), false);
    await page.click('#uNo');
    await page.locator('#uModal').waitFor({ state: 'hidden' });

    // With a download running, the dialog says it will be canceled.
    await instance.api('/api/download', { url: server.url(media.slow), mode: 'video', title: 'slow',
      thumb: '', format: '', height: 0 });
    await waitFor(() => page.evaluate(() => window._active > 0), { what: 'the page to see the job' });
    await page.click('#unin');
    await page.locator('#uWarn').waitFor({ state: 'visible' });

    // A folder reached through a link is refused; the dialog stays usable.
    const real = `${sandbox.appDir}-real`;
    fs.renameSync(sandbox.appDir, real);
    fs.symlinkSync(real, sandbox.appDir);
    await page.click('#uYes');
    await waitFor(async () => (await page.textContent('#uErr')) === UNEXPECTED,
      { what: 'the refusal in the dialog' });
    assert.equal(await page.isEnabled('#uYes'), true);
    assert.equal(await page.isEnabled('#uNo'), true);
    assert.equal(await page.textContent('#uYes'), 'Continue');
    assert.equal(await visible(page, 'uModal'), true);

    fs.unlinkSync(sandbox.appDir);
    fs.renameSync(real, sandbox.appDir);
    let polls = 0;
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/state') polls += 1; });
    await page.click('#uYes');
    await page.locator('#bye').waitFor({ state: 'visible' });
    const pollsAtFarewell = polls;
    assert.equal(await visible(page, 'uModal'), false);
    assert.equal(await page.textContent('#byeFolder'), sandbox.appDir);
    assert.equal(await page.textContent('#uErr'), '');

    // The program ends by itself; the page asks its window to close and
    // polls no more.
    await ended;
    await waitFor(() => page.evaluate(() => window.__closeRequests === 1),
      { what: 'the page to ask its window to close' });
    assert.equal(polls, pollsAtFarewell);
    await context.close();
  });

  test('the page as each system serves it speaks of that system', async () => {
    const html = fs.readFileSync(path.join(repoRoot, 'web/index.html'), 'utf8');
    const context = await browser.newContext();
    const page = await context.newPage();
    for (const platform of ['windows', 'linux']) {
      await page.setContent(html.replace('__PLATFORM__', platform));
      assert.deepEqual(await uninstallWords(page), WORDS[platform], platform);
    }
    await context.close();
  });

  test('started to uninstall, the page opens the dialog by itself', async () => {
    const instance = await startInstance({ sandbox });
    const { page, context } = await openPage(browser, '/?uninstall=1');
    await page.locator('#uModal').waitFor({ state: 'visible' });
    // Opened 150 ms after load: the folder is there when a state had arrived.
    assert.ok(['', sandbox.appDir].includes(await page.inputValue('#uFolder')));
    await page.click('#uNo');
    await page.locator('#uModal').waitFor({ state: 'hidden' });
    assert.equal((await instance.state()).installDir, sandbox.appDir);
    await context.close();
    await instance.stop();
  });
});
