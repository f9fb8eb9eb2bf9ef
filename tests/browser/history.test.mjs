// The list of finished downloads in Chromium across a restart of the real
// binary with the real yt-dlp and FFmpeg: the rows come back, a file that
// has gone says so, Retry and Clear work on them, and About turns it off.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endAll, launchBrowser, makeMedia, makeSandbox, openMainPage, startInstance, startMediaServer,
  waitFor,
} from './harness.mjs';

describe('list of finished downloads', { timeout: 10 * 60_000 }, () => {
  let instance;
  let media;
  let server;
  let browser;
  let sandbox;

  before(async () => {
    sandbox = makeSandbox();
    server = await startMediaServer(sandbox.media);
    media = await makeMedia(sandbox.media, server.url());
    instance = await startInstance({ sandbox });
    browser = await launchBrowser();
  });
  after(endAll);

  const historyFile = () => path.join(sandbox.appDir, 'history.jsonl');
  const rows = (page) => page.locator('#jobs .job');
  const rowOf = (page, title) => rows(page).filter({ hasText: title });
  const finished = (id) => instance.waitForJob((j) => j.id === id && !['queued', 'downloading',
    'processing'].includes(j.status), { limit: 120_000, what: `job ${id} to end` });

  async function about(page) {
    await page.click('#about');
    await page.locator('#aModal').waitFor({ state: 'visible' });
  }

  test('rows come back after a restart; Open on a deleted file, Retry and Clear', async () => {
    const { id: doneId } = await instance.api('/api/download', { url: server.url(media.clip),
      mode: 'video' });
    const done = await finished(doneId);
    assert.equal(done.status, 'done');
    const { id: failedId } = await instance.api('/api/download', { url: server.url('later.mp4'),
      mode: 'mp3', title: 'A clip uploaded later' });
    const failed = await finished(failedId);
    assert.equal(failed.status, 'error');
    const before = await instance.jobs();

    // The program ends without a word (a kill), then starts again.
    await instance.stop();
    instance = await startInstance({ sandbox });
    assert.deepEqual(await instance.jobs(), before);

    const { page, violations, context } = await openMainPage(browser);
    await rows(page).nth(1).waitFor();
    assert.equal(await rows(page).count(), 2);
    // Newest first, as in the run that made them.
    assert.match(await rows(page).nth(0).textContent(), /A clip uploaded later/);
    assert.match(await rows(page).nth(1).textContent(), /Finished/);

    fs.rmSync(done.file);
    const doneRow = rows(page).nth(1);
    await doneRow.getByRole('button', { name: 'Open' }).click();
    await waitFor(async () => /The file was moved or deleted\./.test(await doneRow.textContent()),
      { what: 'the row to say the file has gone' });
    // The row keeps saying so at the next polls.
    let polls = 0;
    page.on('requestfinished', (r) => { if (r.url().endsWith('/api/jobs')) polls += 1; });
    await waitFor(async () => polls >= 3, { what: 'three more polls of the list' });
    assert.match(await doneRow.textContent(), /The file was moved or deleted\./);

    fs.copyFileSync(path.join(sandbox.media, media.clip), path.join(sandbox.media, 'later.mp4'));
    await rowOf(page, 'A clip uploaded later').getByRole('button', { name: 'Retry' }).click();
    const retried = await instance.waitForJob((j) => j.id === failedId && j.status === 'done',
      { limit: 120_000, what: 'the retried job to finish' });
    assert.match(retried.file, /later.*\.mp3$/);
    await waitFor(async () => /Finished/.test(await rows(page).nth(0).textContent()),
      { what: 'the retried row to show Finished' });

    await page.click('#clr');
    await waitFor(async () => /Nothing yet\./.test(await page.textContent('#jobs')),
      { what: 'the list to empty' });
    assert.doesNotMatch(fs.readFileSync(historyFile(), 'utf8'), /"id":/);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('About turns the list off, which deletes its file', async () => {
    const { id } = await instance.api('/api/download', { url: server.url(media.clip), mode: 'mp3' });
    await finished(id);
    assert.ok(fs.existsSync(historyFile()));

    const { page, violations, context } = await openMainPage(browser);
    await about(page);
    const box = page.getByRole('checkbox', { name: 'Keep a list of finished downloads' });
    assert.equal(await box.isChecked(), true);
    await box.uncheck();
    await waitFor(async () => (await instance.state()).keepHistory === false,
      { what: 'the setting to be kept' });
    assert.equal(fs.existsSync(historyFile()), false);
    assert.equal(JSON.parse(fs.readFileSync(path.join(sandbox.appDir, 'settings.json'))).keepHistory,
      false);
    assert.equal(await rows(page).count(), 1, 'the list on screen stays');
    assert.deepEqual(await violations(), []);
    await context.close();
  });
});
