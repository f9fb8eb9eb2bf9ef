// The main page in Chromium against the real binary, yt-dlp and FFmpeg,
// with media served on loopback: probe, downloads, the job rows and their
// actions, the folder picker, and markup from outside shown as text.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ORIGIN, endAll, launchBrowser, makeMedia, makeSandbox, openMainPage, startInstance,
  startMediaServer, waitFor, writeVideoPage,
} from './harness.mjs';

// Text that turns into live markup if the page ever writes it as HTML.
const MARKUP = '<img src=x onerror="window.__pwned=1">';

describe('main page', { timeout: 10 * 60_000 }, () => {
  let instance;
  let media;
  let server;
  let browser;
  let sandbox;

  before(async () => {
    sandbox = makeSandbox();
    server = await startMediaServer(sandbox.media, { throttled: { 'slow.mp4': 8000 } });
    media = await makeMedia(sandbox.media, server.url());
    writeVideoPage(path.join(sandbox.media, 'markup.html'), { title: MARKUP,
      videoUrl: server.url(media.slow) });
    instance = await startInstance({ sandbox });
    browser = await launchBrowser();
  });
  after(endAll);

  // The main page once the program reports ready, allowed to use the clipboard.
  async function openMain() {
    const opened = await openMainPage(browser);
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
    return opened;
  }

  // A real paste into the link field.
  async function paste(page, text) {
    await page.evaluate((value) => navigator.clipboard.writeText(value), text);
    await page.fill('#url', '');
    await page.focus('#url');
    await page.keyboard.press('Control+V');
  }

  const row = (page, title) => page.locator('#jobs .job').filter({ hasText: title });

  // Waits until the locator's text matches re; resolves to the text.
  const textMatching = (locator, re, what) => waitFor(async () => {
    const text = await locator.first().textContent();
    return re.test(text) ? text : '';
  }, { limit: 120_000, what });

  async function download(page, link, mode) {
    await paste(page, link);
    await page.locator('#preview').waitFor({ state: 'visible' });
    await page.click(mode === 'mp3' ? '#mMp3' : '#mVideo');
    await page.click('#dl');
    await waitFor(async () => (await page.inputValue('#url')) === '', { what: 'the link field to empty' });
  }

  async function clearFinished() {
    await instance.api('/api/jobs/clear', {});
  }

  test('a pasted link shows its preview; an HLS link offers its heights', async () => {
    const { page, violations, context } = await openMain();

    await paste(page, server.url(media.page));
    await page.locator('#preview').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pTitle'), 'Cover Song');
    assert.match(await page.textContent('#pMeta'), /^Test Uploader {2}- {2}\S+$/);
    assert.ok(await page.isVisible('#fetching') === false);
    assert.ok(await page.isEnabled('#dl'));

    // Enter probes too; a later probe replaces the preview and its qualities.
    await page.fill('#url', server.url(media.hls));
    assert.ok(await page.isHidden('#preview'), 'an edited link keeps the old preview');
    await page.press('#url', 'Enter');
    await waitFor(async () => (await page.textContent('#pTitle')) === 'master', { what: 'the HLS preview' });
    assert.deepEqual(await page.$$eval('#quality option', (os) => os.map((o) => o.textContent)),
      ['Best available', '360p', '240p']);

    // A link that cannot be read leaves the sentence of the server.
    await page.fill('#url', server.url('missing.mp4'));
    await page.press('#url', 'Enter');
    await textMatching(page.locator('#infoMsg'), /\S/, 'the probe error');
    assert.ok(await page.isHidden('#preview'));

    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('downloads as MP4 and as MP3 finish as rows, newest first', async () => {
    const { page, violations, context } = await openMain();
    await clearFinished();

    await download(page, server.url(media.page), 'video');
    await textMatching(row(page, 'Cover Song'), /Finished/, 'the MP4 row to finish');
    await download(page, server.url(media.page), 'mp3');
    await waitFor(async () => (await row(page, 'Cover Song').count()) === 2, { what: 'two rows' });
    await textMatching(row(page, 'Cover Song').first(), /Finished/, 'the MP3 row to finish');

    // The newest (MP3) row is on top and shows the audio placeholder.
    const rows = await page.$$eval('#jobs .job', (rs) => rs.map((r) => r.textContent));
    assert.match(rows[0], /\u266B/);
    assert.match(rows[1], /\u25B6/);
    for (const text of rows) assert.match(text, /Finished/);
    assert.equal(await row(page, 'Cover Song').first().getByRole('button', { name: 'Open' }).count(), 1);

    const files = fs.readdirSync(sandbox.out);
    assert.ok(files.some((f) => f.endsWith('.mp4')), `files: ${files}`);
    assert.ok(files.some((f) => f.endsWith('.mp3')), `files: ${files}`);
    assert.ok(await page.isVisible('#clr'));
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('a row follows its download and Cancel stops it', async () => {
    const { page, violations, context } = await openMain();
    await clearFinished();

    await download(page, server.url(media.slow), 'video');
    const slow = row(page, 'slow');
    await textMatching(slow, /\d+%/, 'the row to show progress');
    assert.equal(await slow.locator('.bar').count(), 1);
    await slow.getByRole('button', { name: 'Cancel' }).click();
    await textMatching(slow, /Canceled/, 'the row to read Canceled');
    assert.equal(await slow.locator('.bar').count(), 0);
    const job = await instance.waitForJob((j) => j.title === 'slow');
    assert.equal(job.status, 'canceled');
    assert.deepEqual(fs.readdirSync(sandbox.out).filter((f) => f.startsWith('slow')), []);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('a failed job can be retried', async () => {
    const { page, violations, context } = await openMain();
    await clearFinished();

    // No preview for a missing file: the download goes out without one.
    await page.fill('#url', server.url('later.mp4'));
    await page.click('#dl');
    const failed = page.locator('#jobs .job').first();
    await failed.getByRole('button', { name: 'Retry' }).waitFor({ timeout: 120_000 });
    assert.doesNotMatch(await failed.textContent(), /Finished/);

    fs.copyFileSync(path.join(sandbox.media, media.clip), path.join(sandbox.media, 'later.mp4'));
    await failed.getByRole('button', { name: 'Retry' }).click();
    await textMatching(page.locator('#jobs .job').first(), /Finished/, 'the retried job to finish');
    assert.ok(fs.readdirSync(sandbox.out).some((f) => f.startsWith('later')));
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('Clear finished empties the list of ended jobs', async () => {
    const { page, violations, context } = await openMain();
    await download(page, server.url(media.clip), 'video');
    await textMatching(page.locator('#jobs .job').first(), /Finished/, 'the job to finish');
    await page.locator('#clr').waitFor({ state: 'visible' });
    // Clear leaves active jobs alone, so wait until nothing of earlier tests runs.
    await waitFor(async () => (await instance.state()).active === 0,
      { what: 'no active job', limit: 120_000 });

    await page.click('#clr');
    await textMatching(page.locator('#jobs'), /^\s*Nothing yet\. Paste a link above to begin\.\s*$/,
      'the empty list').catch(async (e) => {
      throw new Error(`${e.message}; the server lists ${JSON.stringify(await instance.jobs())}`);
    });
    assert.ok(await page.isHidden('#clr'));
    assert.deepEqual(await instance.jobs(), []);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('a title made of markup is shown as text in the preview and the row', async () => {
    const { page, violations, context } = await openMain();
    await clearFinished();

    await paste(page, server.url('markup.html'));
    await page.locator('#preview').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pTitle'), MARKUP);
    await page.click('#dl');
    // The video is the slow one, so the row keeps the title it was sent
    // with (a finished job takes its file's name instead).
    const markupRow = page.locator('#jobs .job').first();
    await textMatching(markupRow, /\d+%/, 'the job to download');
    assert.ok((await markupRow.textContent()).includes(MARKUP));
    assert.equal(await page.locator('#jobs img[src="x"], #preview img[src="x"]').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await markupRow.getByRole('button', { name: 'Cancel' }).click();
    await textMatching(markupRow, /Canceled/, 'the row to read Canceled');
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('the picker creates a folder, opens it and chooses it', async () => {
    const { page, violations, context } = await openMain();

    await page.click('#chg');
    await page.locator('#fModal').waitFor({ state: 'visible' });
    await waitFor(async () => (await page.textContent('#fpPath')) === sandbox.out, { what: 'the picker at the output folder' });

    await page.click('#fpNew');
    await page.fill('#fpName', 'Clips');
    await page.press('#fpName', 'Enter');
    const clips = path.join(sandbox.out, 'Clips');
    await waitFor(async () => (await page.textContent('#fpPath')) === clips, { what: 'the new folder to open' });
    assert.ok(fs.statSync(clips).isDirectory());
    assert.equal(await page.textContent('#fpList'), 'No folders inside here.');

    await page.click('#fpSel');
    await page.locator('#fModal').waitFor({ state: 'hidden' });
    assert.equal(await page.textContent('#folderPath'), clips);
    assert.equal((await instance.state()).outdir, clips);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('a folder named with markup is listed and chosen as text', async () => {
    const { page, violations, context } = await openMain();
    const name = '<img src=y onerror="window.__pwned=2">';
    const folder = path.join(sandbox.out, name);
    fs.mkdirSync(folder, { recursive: true });
    await instance.api('/api/folder/set', { path: sandbox.out });
    // The picker opens where the Save-to card points, which follows the next poll.
    await waitFor(async () => (await page.getAttribute('#folderPath', 'title')) === sandbox.out,
      { what: 'the Save-to card to show the folder' });

    await page.click('#chg');
    const entry = page.locator('#fpList .frow').filter({ hasText: name });
    await entry.waitFor();
    await entry.click();
    await waitFor(async () => (await page.textContent('#fpPath')) === folder, { what: 'the folder to open' });
    await page.click('#fpSel');
    await page.locator('#fModal').waitFor({ state: 'hidden' });
    assert.equal(await page.textContent('#folderPath'), folder);
    assert.equal(await page.locator('img[src="y"]').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('About names the tools with their versions, and a deno deleted by hand as not installed', async () => {
    // The harness links the stand-in deno of the build into the bin folder.
    const deno = path.join(sandbox.binDir, 'deno');
    const { page, violations, context } = await openMain();
    const pageState = () => page.evaluate(() => window._st || {});
    await waitFor(async () => (await pageState()).deno === '2.9.5', { what: "the page to learn deno's version" });
    const about = async () => {
      await page.click('#about');
      await page.locator('#aModal').waitFor({ state: 'visible' });
      const rows = await page.$$eval('#aModal dt', (dts) => dts.map((dt) => [dt.textContent,
        dt.nextElementSibling.textContent]));
      await page.click('#aClose');
      await page.locator('#aModal').waitFor({ state: 'hidden' });
      return Object.fromEntries(rows);
    };
    const state = await instance.state();
    const shown = await about();
    assert.equal(shown['Powered by'],
      'yt-dlp (video downloader), FFmpeg (video & audio converter) and deno (JavaScript runtime)');
    assert.deepEqual([shown['yt-dlp'], shown.FFmpeg, shown.deno], [state.ytdlp, state.ffmpeg, '2.9.5']);
    // The machine's ffmpeg, whatever its version says.
    assert.match(shown.FFmpeg, /^\S+$/);

    fs.rmSync(deno);
    await waitFor(async () => (await pageState()).deno === '', { what: 'the page to see deno gone' });
    assert.equal((await about()).deno, 'Not installed');
    assert.equal((await instance.state()).ready, true);
    assert.deepEqual(await violations(), []);
    await context.close();
  });
});
