// The Update yt-dlp button in Chromium against the test build of the
// program, with the loopback HTTPS server answering for github.com: yt-dlp's
// newest release signed by a key the test build trusts is installed and
// the version line and About say so; a bad signature keeps the installed
// yt-dlp and says why; the About box's choice to keep the tested release
// is remembered and makes the button re-install the pinned release.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endAll, launchBrowser, makeSandbox, openMainPage, startInstance, waitFor,
} from './harness.mjs';
import {
  launcherPath, makeSigningKey, startReleaseServer, writeDenoArchive,
} from './release_server.mjs';

const SEP = '  -  ';

describe('yt-dlp update', { timeout: 5 * 60_000 }, () => {
  let browser;
  let key;
  let releases;
  let sandbox;
  let instance;

  // The stand-in yt-dlp of the build as a release that reports version.
  function releaseReporting(version) {
    const file = path.join(sandbox.root, `yt-dlp-${version}`);
    const program = fs.readFileSync(path.join(path.dirname(launcherPath()), 'fake_ytdlp'));
    fs.writeFileSync(file, Buffer.concat([program, Buffer.from(`\nORL-FAKE-VERSION ${version}\n`)]));
    return file;
  }

  before(async () => {
    sandbox = makeSandbox();
    releases = await startReleaseServer(sandbox.root);
    key = makeSigningKey(sandbox.root);
    const sources = path.join(sandbox.root, 'sources.txt');
    releases.writeSources(sources, launcherPath(), writeDenoArchive(sandbox.root),
      [`release-key ${key.keyFile}`]);
    await releases.serveYtdlp(launcherPath());
    // The pinned release in place as setup leaves it: a file, not the
    // harness's link, which the update would refuse to replace.
    fs.copyFileSync(launcherPath(), path.join(sandbox.binDir, 'yt-dlp'));
    fs.chmodSync(path.join(sandbox.binDir, 'yt-dlp'), 0o755);
    // Checked a moment ago, so the start looks for nothing and the button does.
    fs.writeFileSync(path.join(sandbox.appDir, 'settings.json'),
      JSON.stringify({ ytdlpCheckedAt: Math.floor(Date.now() / 1000) }));
    instance = await startInstance({ sandbox, env: { ORL_TEST_DOWNLOAD_SOURCES: sources } });
    browser = await launchBrowser();
  });
  after(async () => {
    await instance?.stop();
    key?.end();
    await endAll();
  });

  async function pressUpdate(page) {
    await page.click('#upd');
    await waitFor(async () => (await page.textContent('#upd')) === 'Update yt-dlp' &&
      !(await page.isDisabled('#upd')), { what: 'the update to end' });
    return { text: await page.textContent('#dlMsg'), kind: await page.getAttribute('#dlMsg', 'class') };
  }

  async function about(page) {
    await page.click('#about');
    await page.locator('#aModal').waitFor({ state: 'visible' });
    const shown = { ytdlp: await page.textContent('#aYt'), keep: await page.isChecked('#keepTested') };
    return shown;
  }

  async function closeAbout(page) {
    await page.click('#aClose');
    await page.locator('#aModal').waitFor({ state: 'hidden' });
  }

  test('the newest signed release is installed and named; a bad signature keeps it', async () => {
    const { page, violations, context } = await openMainPage(browser);
    const newest = releaseReporting('2026.12.01');
    await releases.offerNewestYtdlp({ version: '2026.12.01', file: newest, key });

    const done = await pressUpdate(page);
    assert.deepEqual(done, { text: 'yt-dlp 2026.12.01, the newest verified release, is installed.',
      kind: 'msg ok' });
    await waitFor(async () => (await page.textContent('#ver')) ===
      `yt-dlp 2026.12.01 (newer, verified)${SEP}v${(await instance.state()).appVersion}`,
    { what: 'the version line to name the new release' });
    assert.deepEqual(await about(page), {
      ytdlp: '2026.12.01 - a newer release, its signature verified', keep: false });
    await closeAbout(page);
    assert.ok(fs.readFileSync(path.join(sandbox.binDir, 'yt-dlp')).equals(fs.readFileSync(newest)));

    // A newer release whose signature has a flipped byte.
    const next = releaseReporting('2026.12.02');
    const signature = path.join(sandbox.root, 'flipped.sig');
    const bytes = fs.readFileSync(key.sign(next));
    bytes[bytes.length - 9] ^= 1;
    fs.writeFileSync(signature, bytes);
    await releases.offerNewestYtdlp({ version: '2026.12.02', file: next, signature });
    const refused = await pressUpdate(page);
    assert.equal(refused.kind, 'msg err');
    assert.match(refused.text,
      /^The newest yt-dlp release could not be verified, so the installed one was kept\.\n\S/);
    assert.ok(fs.readFileSync(path.join(sandbox.binDir, 'yt-dlp')).equals(fs.readFileSync(newest)));
    // The version line shows the update's end at the page's next poll.
    await waitFor(async () => /^yt-dlp 2026\.12\.01 \(newer, verified\)/.test(await page.textContent('#ver')),
      { what: 'the version line to name the kept release again' });
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('keeping the tested release is remembered and the button re-installs it', async () => {
    const { page, violations, context } = await openMainPage(browser);
    await about(page);
    await page.check('#keepTested');
    await waitFor(async () => (await instance.state()).keepTestedYtdlp === true,
      { what: 'the choice to be kept' });
    assert.equal(JSON.parse(fs.readFileSync(path.join(sandbox.appDir, 'settings.json'))).keepTestedYtdlp,
      true);
    await closeAbout(page);
    assert.equal((await about(page)).keep, true, 'About shows the choice again');
    await closeAbout(page);

    const done = await pressUpdate(page);
    assert.deepEqual(done, { text: 'The pinned, verified yt-dlp release is installed.', kind: 'msg ok' });
    assert.ok(fs.readFileSync(path.join(sandbox.binDir, 'yt-dlp')).equals(fs.readFileSync(launcherPath())));
    assert.deepEqual(await violations(), []);
    await context.close();
  });
});
