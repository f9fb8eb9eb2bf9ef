// The page's window-fitting arithmetic, run in Chromium on the page's own
// script without a server (its API calls fail quietly there).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { endAll, launchBrowser, repoRoot } from './harness.mjs';

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setContent(fs.readFileSync(path.join(repoRoot, 'web/index.html'), 'utf8'));
});

after(async () => {
  await browser?.close();
  await endAll();
});

test('the window height follows the content within the work area', async () => {
  // chrome = outer - inner = 80 in every case.
  const cases = [
    { why: 'grows to content + chrome', content: 400, win: { outerHeight: 720, innerHeight: 640, availHeight: 1040, availTop: 0, screenY: 100 }, want: { height: 480, top: null } },
    { why: 'within 2 px stays', content: 560, win: { outerHeight: 642, innerHeight: 562, availHeight: 1040, availTop: 0, screenY: 0 }, want: { height: null, top: null } },
    { why: '3 px away resizes', content: 560, win: { outerHeight: 643, innerHeight: 563, availHeight: 1040, availTop: 0, screenY: 0 }, want: { height: 640, top: null } },
    { why: 'never below 300', content: 100, win: { outerHeight: 720, innerHeight: 640, availHeight: 1040, availTop: 0, screenY: 0 }, want: { height: 300, top: null } },
    { why: 'capped at the work area and moved to its top', content: 2000, win: { outerHeight: 720, innerHeight: 640, availHeight: 1040, availTop: 0, screenY: 200 }, want: { height: 1040, top: 0 } },
    { why: 'an unreported work area counts as 900', content: 2000, win: { outerHeight: 720, innerHeight: 640, availHeight: 0, availTop: 0, screenY: 0 }, want: { height: 900, top: null } },
    { why: 'pushed up to stay above the bottom', content: 620, win: { outerHeight: 480, innerHeight: 400, availHeight: 1000, availTop: 40, screenY: 500 }, want: { height: 700, top: 340 } },
    { why: 'rounded to a whole pixel', content: 400.6, win: { outerHeight: 720, innerHeight: 640, availHeight: 1040, availTop: 0, screenY: 0 }, want: { height: 481, top: null } },
  ];
  for (const c of cases) {
    const got = await page.evaluate(([content, win]) => window.fitPlan(content, win), [c.content, c.win]);
    assert.deepEqual(got, c.want, c.why);
  }
});
