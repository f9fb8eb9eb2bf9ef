// What a screen reader gets from the page, in Chromium against the real
// binary: every control's role and name as the accessibility tree has them,
// progress bars with their values, and the status line saying a preview,
// a new download, an ending and the setup's steps once each, never a
// download's progress.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  SAMPLE_JOBS, answerCalls, endAll, heard, launchBrowser, listedJob, openMainPage, openPage,
  recordAnnouncements, startInstance, waitFor,
} from './harness.mjs';

// The controls of an aria snapshot (one per line, "- role "name" [state]").
function controls(snapshot) {
  const found = [];
  for (const line of snapshot.split('\n')) {
    const match = /^\s*- (button|textbox|checkbox|combobox|link|progressbar|slider)\b(?: "((?:[^"\\]|\\.)*)")?(.*)$/.exec(line);
    if (match) found.push({ role: match[1], name: match[2] ?? '', rest: match[3] });
  }
  return found;
}

const said = (page) => page.evaluate(() => window.__said.slice());

describe('screen reader', { timeout: 10 * 60_000 }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(endAll);

  test('every control has the name a person would expect, and bars say their value', async (t) => {
    const instance = await startInstance();
    t.after(() => instance.stop());
    const { page, context } = await openMainPage(browser);
    (await answerCalls(page, '/api/info'))({ json: { title: 'A clip to save', uploader: 'Someone',
      duration: 754, thumb: '', heights: [1080, 720] } });
    (await answerCalls(page, '/api/jobs'))({ json: SAMPLE_JOBS });
    await page.fill('#url', 'https://example.com/watch?v=names');
    await page.press('#url', 'Enter');
    await page.locator('#preview').waitFor({ state: 'visible' });
    await page.locator('#jobs .job').nth(SAMPLE_JOBS.length - 1).waitFor();

    const found = controls(await page.locator('body').ariaSnapshot());
    assert.deepEqual(found.filter((c) => c.name.trim() === ''), [], 'every control is named');
    const names = found.map((c) => `${c.role} "${c.name}"`);
    for (const expected of ['button "Switch theme"', 'textbox "Video link"', 'button "Paste"',
      'button "Video (MP4)"', 'button "Audio (MP3)"', 'combobox "Quality"', 'button "Download"',
      'button "Change"', 'button "Clear finished"', 'button "Open"', 'button "Show in folder"',
      'button "Retry"', 'button "Cancel"', 'button "Remove from list"', 'button "About"',
      'button "Uninstall"']) {
      assert.ok(names.includes(expected), `${expected} in ${names.join(', ')}`);
    }
    // The list is a list of the downloads; each bar is named by its row's
    // title and says its value, the converting bar its stage.
    assert.equal(await page.locator('#jobs').getAttribute('role'), 'list');
    const bars = await page.$$eval('#jobs [role=progressbar]', (all) => all.map((bar) => ({
      name: document.getElementById(bar.getAttribute('aria-labelledby')).textContent,
      value: bar.getAttribute('aria-valuenow') ?? bar.getAttribute('aria-valuetext'),
    })));
    const expectedBars = SAMPLE_JOBS.slice().reverse()
      .filter((j) => ['queued', 'downloading', 'processing'].includes(j.status))
      .map((j) => ({ name: j.title || j.url,
        value: j.status === 'processing' ? j.stage : String(Math.round(j.percent || 0)) }));
    assert.deepEqual(bars, expectedBars);
    assert.ok(bars.length >= 2, 'the sample has a downloading and a converting row');

    // The link box is described by its message line and marked while it
    // shows an error.
    await page.fill('#url', 'not a link');
    await page.press('#url', 'Enter');
    await page.locator('#infoMsg.err').waitFor();
    assert.equal(await page.getAttribute('#url', 'aria-describedby'), 'infoMsg');
    assert.equal(await page.getAttribute('#url', 'aria-invalid'), 'true');
    await context.close();
  });

  test('the status line says each ending and each setup step once, never progress', async (t) => {
    const instance = await startInstance({ accepted: false });
    t.after(() => instance.stop());
    const { page, context } = await openPage(browser, '/',
      { prepare: (p) => p.addInitScript(recordAnnouncements) });
    const answerState = await answerCalls(page, '/api/state');
    const answerJobs = await answerCalls(page, '/api/jobs');
    const step = (name, status) => ({ name, status, percent: status === 'done' ? 100 : 30,
      detail: '' });
    const setup = (statuses) => ({ running: true, error: '',
      items: statuses.map((status, i) => step(`Step ${i + 1}`, status)) });
    const state = (extra) => (real) => ({ ...real, agreementAccepted: true, ...extra });

    answerState(state({ ready: false, setup: setup(['working', 'waiting']) }));
    await page.locator('#setup .step.working').waitFor();
    answerState(state({ ready: false, setup: setup(['done', 'working']) }));
    await heard(page, 'Step 1: done.');
    await heard(page, 'Step 2: started.');

    // The downloads of an earlier run are not said; those that end now are.
    const job = listedJob;
    let percent = 1;
    answerJobs(() => [job(1, 'done'), job(2, 'downloading', { percent: percent++ })]);
    answerState(state({ ready: true, setup: { running: false, error: '', items: [] } }));
    await heard(page, 'Everything is ready. Paste a video link to begin.');
    const drawn = percent;
    await waitFor(() => percent > drawn + 3, { what: 'three redraws' });
    const beforeEnding = await said(page);
    assert.deepEqual(beforeEnding.filter((s) => /Row|%/.test(s)), [],
      'neither an earlier run nor progress is said');

    answerJobs(() => [job(1, 'done'), job(2, 'error', { error: 'This video is unavailable.' }),
      job(3, 'done')]);
    await heard(page, 'Failed: Row 2. This video is unavailable.');
    await heard(page, 'Finished: Row 3.');
    // A few more polls say nothing again.
    const count = (await said(page)).length;
    const polls = percent;
    answerJobs(() => { percent++; return [job(1, 'done'), job(2, 'error',
      { error: 'This video is unavailable.' }), job(3, 'done')]; });
    await waitFor(() => percent > polls + 3, { what: 'three more polls' });
    assert.equal((await said(page)).length, count);
    assert.deepEqual((await said(page)).filter((s) => /Row 1/.test(s)), []);
    await context.close();
  });
});
