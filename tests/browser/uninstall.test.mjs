// The uninstall dialog and the farewell screen in Chromium against the real
// binary: the application folder shown, the warning only while a download
// runs, a refusal that leaves the dialog usable, and a real uninstall that
// ends the program while the page stops polling and asks its window to close.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import {
  endAll, launchBrowser, makeMedia, makeSandbox, openMainPage, openPage, startInstance,
  startMediaServer, waitFor,
} from './harness.mjs';

const UNEXPECTED = 'The app folder has an unexpected name, so nothing was removed.';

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
