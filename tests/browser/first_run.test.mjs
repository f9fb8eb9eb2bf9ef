// A new user's first run in Chromium against the test build of the program:
// the agreement dialog, setup fetching the pinned yt-dlp and the JavaScript
// runtime from the loopback HTTPS server that answers for github.com (the
// yt-dlp launcher and an archive of a stand-in deno served and pinned), the
// system's FFmpeg staged, the main screen, and a real MP4 download with what
// setup installed. Then a failing release server, the
// failure on the setup screen, and Retry once it answers again.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import {
  ORIGIN, endAll, launchBrowser, makeMedia, makeSandbox, openPage, startInstance,
  startMediaServer, waitFor,
} from './harness.mjs';
import {
  DENO_RELEASE_PATH, YTDLP_RELEASE_PATH, launcherPath, startReleaseServer, writeDenoArchive,
} from './release_server.mjs';

describe('first run', { timeout: 10 * 60_000 }, () => {
  let browser;
  let releases;
  let denoArchive;
  let media;
  let server;
  let work;

  before(async () => {
    work = makeSandbox();
    releases = await startReleaseServer(work.root);
    denoArchive = writeDenoArchive(work.root);
    await releases.serveDeno(denoArchive);
    server = await startMediaServer(work.media);
    media = await makeMedia(work.media, server.url());
    browser = await launchBrowser();
  });
  after(endAll);
  // A failed test must not leave its program on the fixed port.
  let current;
  afterEach(async () => {
    await current?.stop();
    current = undefined;
  });

  // A new computer: nothing installed, the terms not accepted, and the
  // system's ffmpeg and ffprobe on PATH for setup to find (or those named).
  // A file "failing-swap" in the sandbox makes the swap of setup's third
  // file fail while it exists.
  async function newComputer({ tools = ['ffmpeg', 'ffprobe'] } = {}) {
    const sandbox = makeSandbox();
    for (const tool of tools) {
      fs.symlinkSync(`/usr/bin/${tool}`, path.join(sandbox.emptyPath, tool));
    }
    const sources = path.join(sandbox.root, 'sources.txt');
    releases.writeSources(sources, launcherPath(), denoArchive,
      [`fail-replace installed.flag ${path.join(sandbox.root, 'failing-swap')}`]);
    const instance = await startInstance({ sandbox, accepted: false, installed: false,
      env: { ORL_TEST_DOWNLOAD_SOURCES: sources } });
    current = instance;
    const opened = await openPage(browser, '/');
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
    return { sandbox, instance, ...opened };
  }

  async function accept(page) {
    await page.locator('#agreement').waitFor({ state: 'visible' });
    assert.equal(await page.isDisabled('#acceptAgreement'), true);
    await page.check('#acceptTerms');
    assert.equal(await page.isDisabled('#acceptAgreement'), true, 'one box is not enough');
    await page.check('#acceptUse');
    assert.equal(await page.isEnabled('#acceptAgreement'), true);
    await page.uncheck('#acceptTerms');
    assert.equal(await page.isDisabled('#acceptAgreement'), true);
    await page.check('#acceptTerms');
    await page.click('#acceptAgreement');
    await page.locator('#agreement').waitFor({ state: 'hidden' });
  }

  test('agreement, setup, the main screen and a real download', async () => {
    // Eight pieces 400 ms apart: the transfer lasts long enough for the page
    // to draw it moving.
    const launcherBytes = fs.statSync(launcherPath()).size;
    await releases.serveYtdlpSlowly(launcherPath(), Math.ceil(launcherBytes / 8), 400);
    const { sandbox, instance, page, context } = await newComputer();
    assert.equal((await instance.state()).agreementAccepted, false);
    await accept(page);

    // Setup shows its four steps, the first with its transfer moving, and
    // ends with the main screen.
    await page.locator('#setup .step').first().waitFor();
    assert.equal(await page.locator('#setup .step').count(), 4);
    assert.equal(await page.locator('#setup .step .name').nth(2).textContent(),
      'Get the JavaScript runtime');
    const first = page.locator('#setup .step').first();
    const transfer = /^\d+(\.\d\d KB| B) \/ \d+\.\d\d KB {2}- {2}\d+(\.\d\d KB| B)\/s$/;
    let seen;
    await waitFor(async () => {
      seen = { detail: (await first.locator('.detail').textContent()).trim(),
        width: await first.locator('.bar i').evaluate((fill) => parseFloat(fill.style.width)) };
      return transfer.test(seen.detail) && seen.width > 0 && seen.width < 100;
    }, { limit: 60_000, what: 'the first step to show its transfer under way' });
    assert.match(await first.getAttribute('class'), /\bworking\b/, JSON.stringify(seen));
    await page.locator('#main').waitFor({ state: 'visible', timeout: 120_000 });
    const state = await instance.state();
    assert.equal(state.setup.error, '');
    assert.deepEqual(state.setup.items.map((i) => [i.status, i.detail]), [
      ['done', 'Ready'], ['done', 'Ready'], ['done', 'Ready'],
      ['done', 'Desktop and Start Menu shortcuts added']]);
    assert.ok(fs.existsSync(path.join(sandbox.appDir, 'installed.flag')));
    assert.ok(fs.statSync(path.join(sandbox.appDir, 'bin/deno')).mode & 0o100, 'deno can be run');
    assert.ok(fs.existsSync(path.join(sandbox.data, 'applications/Orlinde.desktop')));
    await waitFor(async () => /^yt-dlp \d/.test(await page.textContent('#ver')),
      { what: 'the version line to name the installed yt-dlp' });

    // A real MP4 download with the yt-dlp that setup installed.
    await page.evaluate((v) => navigator.clipboard.writeText(v), server.url(media.clip));
    await page.focus('#url');
    await page.keyboard.press('Control+V');
    await page.locator('#preview').waitFor({ state: 'visible', timeout: 120_000 });
    await page.click('#mVideo');
    await page.click('#dl');
    const job = await instance.waitForJob((j) => j.status === 'done' || j.status === 'error',
      { what: 'the download to end' });
    assert.equal(job.status, 'done', job.error);
    assert.ok(job.file.endsWith('.mp4') && fs.statSync(job.file).size > 0);

    // Repair tools, once confirmed, brings the setup screen back, fetches
    // yt-dlp and the runtime again and returns to the main screen.
    const fetched = (await releases.requests()).length;
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#fix');
    await page.locator('#setup').waitFor({ state: 'visible' });
    await page.locator('#main').waitFor({ state: 'visible', timeout: 120_000 });
    assert.deepEqual((await releases.requests()).slice(fetched).map((r) => r.target),
      [YTDLP_RELEASE_PATH, DENO_RELEASE_PATH]);
    assert.deepEqual((await instance.state()).setup.items.map((i) => i.detail),
      ['Ready', 'Ready', 'Ready', 'Desktop and Start Menu shortcuts added']);
    await context.close();
    await instance.stop();
  });

  // Each failure shows on the setup screen as a ✕ on its step with the
  // sentence and the cause; once it is put right, Retry finishes setup.
  const failures = [
    {
      what: 'the release server answering 404',
      arrange: () => releases.failYtdlp(404),
      step: 0,
      error: /^The video downloader could not be downloaded\. .*\nserver returned 404 Not Found$/s,
    },
    {
      what: 'a file that is not the pinned release',
      arrange: () => releases.serveYtdlp(path.join(path.dirname(launcherPath()), 'fake_ytdlp')),
      step: 0,
      error: /^The video downloader could not be downloaded\. .*\ndownload SHA-256 did not match the pinned release$/s,
    },
    {
      what: 'a redirect off the allowlist',
      arrange: () => releases.redirectYtdlp('https://example.com/yt-dlp_linux'),
      step: 0,
      error: /^The video downloader could not be downloaded\. .*\nunsafe or excessive redirect$/s,
    },
    {
      what: 'the runtime\'s release server answering 404',
      arrange: () => releases.failDeno(404),
      step: 2,
      error: /^Could not download the JavaScript runtime\.\nserver returned 404 Not Found$/,
      repair: () => releases.serveDeno(denoArchive),
      nothingInstalled: true,
    },
    {
      what: 'no ffprobe on this computer',
      computer: { tools: ['ffmpeg'] },
      step: 1,
      error: /^FFmpeg is not installed on this computer\. Install the Debian package "ffmpeg" \(sudo apt install ffmpeg\), then press Retry\.$/,
      repair: ({ sandbox }) => fs.symlinkSync('/usr/bin/ffprobe', path.join(sandbox.emptyPath, 'ffprobe')),
    },
    {
      what: 'the swap failing on its third file',
      before: ({ sandbox }) => fs.writeFileSync(path.join(sandbox.root, 'failing-swap'), ''),
      step: 1,
      error: /^The verified tools could not be installed\. Existing tools were restored\.\ndisk full$/,
      repair: ({ sandbox }) => fs.rmSync(path.join(sandbox.root, 'failing-swap')),
      nothingInstalled: true,
    },
  ];
  for (const failure of failures) {
    test(`${failure.what} shows on the setup screen, and Retry finishes`, async () => {
      await releases.serveYtdlp(launcherPath());
      await failure.arrange?.();
      const computer = await newComputer(failure.computer);
      const { sandbox, instance, page, context } = computer;
      failure.before?.(computer);
      await accept(page);
      await page.locator('#retry').waitFor({ state: 'visible', timeout: 120_000 });
      const steps = page.locator('#setup .step');
      assert.equal(await page.locator('#setup .step.error').count(), 1);
      assert.match(await steps.nth(failure.step).getAttribute('class'), /\berror\b/);
      assert.match(await steps.nth(failure.step).locator('.mark').textContent(), /✕/);
      assert.match(await page.textContent('#setupErr'), failure.error);
      // The cause shows on a line of its own.
      const shown = await page.innerText('#setupErr');
      assert.equal(shown.includes('\n'), failure.error.source.includes('\\n'), shown);
      if (failure.nothingInstalled) {
        // Nothing of this run is in place: the failure came before the
        // swap, or the swap was undone.
        for (const file of ['bin/yt-dlp', 'bin/ffmpeg', 'bin/ffprobe', 'bin/deno',
          'installed.flag']) {
          assert.equal(fs.existsSync(path.join(sandbox.appDir, file)), false, file);
        }
      }

      await releases.serveYtdlp(launcherPath());
      failure.repair?.(computer);
      await page.click('#retry');
      await page.locator('#main').waitFor({ state: 'visible', timeout: 120_000 });
      assert.equal(await page.isHidden('#setup'), true);
      await context.close();
      await instance.stop();
    });
  }

  // A repair that fails while the old tools still work is shown until the
  // user goes back or retries; Retry repairs again, fetching yt-dlp anew.
  test('a failed repair stays on screen until Back or Retry', async () => {
    await releases.serveYtdlp(launcherPath());
    const { instance, page, context } = await newComputer();
    await accept(page);
    await page.locator('#main').waitFor({ state: 'visible', timeout: 120_000 });

    const repair = async () => {
      page.once('dialog', (dialog) => dialog.accept());
      await page.click('#fix');
      await page.locator('#retry').waitFor({ state: 'visible', timeout: 120_000 });
      assert.equal(await page.isHidden('#main'), true);
      assert.equal(await page.textContent('#setupTitle'), 'The tools could not be set up');
      assert.match(await page.textContent('#setupErr'),
        /^The video downloader could not be downloaded\. .*\nserver returned 404 Not Found$/s);
      assert.match(await page.locator('#setup .step').nth(0).getAttribute('class'), /\berror\b/);
    };
    // The page's next few polls of the state, answered.
    const polls = async (count) => {
      for (let i = 0; i < count; i++) {
        await page.waitForResponse((r) => r.url().endsWith('/api/state'));
      }
    };
    await releases.failYtdlp(404);
    await repair();
    // The failure stays across polls until the user acts.
    await polls(3);
    assert.equal(await page.isVisible('#retry'), true);
    await page.click('#keepTools');
    await page.locator('#main').waitFor({ state: 'visible' });
    await polls(3);
    assert.equal(await page.isHidden('#setup'), true, 'the failure went back for good');

    await repair();
    // Served slowly, so the page is seen showing the repair under way rather
    // than the failure it retries.
    const launcherBytes = fs.statSync(launcherPath()).size;
    await releases.serveYtdlpSlowly(launcherPath(), Math.ceil(launcherBytes / 8), 400);
    const fetched = (await releases.requests()).length;
    await page.click('#retry');
    await waitFor(async () => await page.textContent('#setupTitle') === 'Installing...' &&
      await page.isHidden('#retry'), { what: 'the repair to show as under way' });
    await page.locator('#main').waitFor({ state: 'visible', timeout: 120_000 });
    assert.equal((await releases.requests()).slice(fetched)[0].target, YTDLP_RELEASE_PATH,
      'Retry fetched yt-dlp again');
    await context.close();
    await instance.stop();
  });

  test('decline and exit ends the program', async () => {
    const { instance, page } = await newComputer();
    const ended = new Promise((resolve) => instance.process.once('exit', resolve));
    await page.locator('#agreement').waitFor({ state: 'visible' });
    await page.click('#declineAgreement');
    assert.equal(await ended, 0);
  });
});
