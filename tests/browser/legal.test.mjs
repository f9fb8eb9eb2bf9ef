// The terms, privacy and licence pages in Chromium against the real binary:
// their policy, their theme switch shared with the main page, the logo and
// the libraries the licence page must name.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  binaryPath, endAll, launchBrowser, openPage, repoRoot, request, sha1Hex,
  startInstance,
} from './harness.mjs';

const LEGAL_POLICY = "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

const PAGES = [
  { target: '/terms', heading: 'Orlinde Terms of Use', tab: 'Terms of Use' },
  { target: '/privacy', heading: 'Orlinde Privacy Policy', tab: 'Privacy' },
  { target: '/licenses', heading: 'Orlinde Licences', tab: 'Licences' },
];

const DARK_BG = 'rgb(6, 8, 13)';
const LIGHT_BG = 'rgb(238, 243, 250)';

// The root's theme, the theme button's glyph and the page background.
const look = (page) => page.evaluate(() => ({
  theme: document.documentElement.getAttribute('data-theme'),
  glyph: document.getElementById('th')?.textContent,
  background: getComputedStyle(document.body).backgroundColor,
}));

describe('legal pages', () => {
  let browser;
  before(async () => {
    await startInstance();
    browser = await launchBrowser();
  });
  after(endAll);

  test('each page runs its theme script under the legal policy, with nothing refused', async () => {
    for (const { target, heading, tab } of PAGES) {
      const { page, response, violations, consoleErrors, context } = await openPage(browser, target);
      assert.equal(response.status(), 200, target);
      assert.equal(response.headers()['content-security-policy'], LEGAL_POLICY, target);
      assert.equal(await page.textContent('h1'), heading);
      assert.equal(await page.title(), heading);
      assert.deepEqual(await page.$$eval('nav.tabs a.on', (as) => as.map((a) => a.textContent)), [tab]);
      // The style sheet and the logo came through the policy.
      assert.deepEqual(await look(page), { theme: null, glyph: '\u263C', background: DARK_BG });
      assert.equal(await page.$eval('.top img', (img) => img.naturalWidth), 500);

      await page.click('#th');
      assert.deepEqual(await look(page), { theme: 'light', glyph: '\u263E', background: LIGHT_BG });
      assert.equal(await page.evaluate(() => localStorage.getItem('orl-theme')), 'light');
      await page.click('#th');
      assert.deepEqual(await look(page), { theme: 'dark', glyph: '\u263C', background: DARK_BG });

      assert.deepEqual(await violations(), [], target);
      assert.deepEqual(consoleErrors, [], target);
      await context.close();
    }
  });

  test('the tabs lead from page to page without a token, each marking its own', async () => {
    const { page, context } = await openPage(browser, '/terms');
    for (const { target, heading, tab } of [PAGES[1], PAGES[2], PAGES[0]]) {
      await Promise.all([page.waitForURL(`**${target}`), page.click(`nav.tabs a[href="${target}"]`)]);
      assert.equal(await page.textContent('h1'), heading);
      assert.equal(await page.textContent('nav.tabs a.on'), tab);
    }
    await context.close();
  });

  test('a theme chosen on a legal page holds on the main page', async () => {
    const { page, context, violations } = await openPage(browser, '/privacy');
    await page.click('#th');
    await page.goto(`${new URL(page.url()).origin}/`);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
    await page.goto(`${new URL(page.url()).origin}/licenses`);
    assert.deepEqual(await look(page), { theme: 'light', glyph: '\u263E', background: LIGHT_BG });
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('a theme chosen on the main page holds on the legal pages', async () => {
    const { page, context } = await openPage(browser, '/');
    await page.click('#theme');
    assert.equal(await page.evaluate(() => localStorage.getItem('orl-theme')), 'light');
    await page.goto(`${new URL(page.url()).origin}/terms`);
    assert.deepEqual(await look(page), { theme: 'light', glyph: '\u263E', background: LIGHT_BG });
    await page.click('#th');
    await page.goto(`${new URL(page.url()).origin}/`);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    assert.equal(await page.textContent('#theme'), '\u2600');
    await context.close();
  });

  test('with no support form configured the pages link none and say so, as About does', async () => {
    const SENTENCE = 'The support form is not available yet.';
    for (const target of ['/terms', '/privacy']) {
      const { page, context } = await openPage(browser, target);
      assert.deepEqual(await page.$$eval('a', (as) => as.map((a) => a.href)
        .filter((href) => /forms\.gle|docs\.google\.com/.test(href))), [], target);
      assert.ok((await page.textContent('main')).includes(SENTENCE), target);
      await context.close();
    }
    const { page, context } = await openPage(browser, '/');
    await page.evaluate(() => document.getElementById('aModal').classList.remove('hidden'));
    assert.equal(await page.textContent('#supportUnavailable'), SENTENCE);
    assert.ok(await page.isVisible('#supportUnavailable'));
    assert.ok(await page.isDisabled('#supportContact'));
    await context.close();
  });

  test('the logo is served under the version the main page asks for', async () => {
    const logoFile = path.join(repoRoot, 'assets/logo.png');
    const version = sha1Hex(logoFile).slice(0, 10);
    const answer = await request(`/logo.png?v=${version}`);
    assert.equal(answer.status, 200);
    assert.equal(answer.headers['content-type'], 'image/png');
    assert.equal(answer.headers['cache-control'], 'no-store');
    assert.equal(answer.headers['content-security-policy'], undefined);
    assert.ok(answer.body.equals(fs.readFileSync(logoFile)));

    const { page, context } = await openPage(browser, '/');
    const sources = await page.$$eval('link[rel~="icon"], img[src*="logo.png"]',
      (els) => els.map((e) => e.getAttribute('href') || e.getAttribute('src')));
    assert.ok(sources.length >= 2, `logo references: ${sources}`);
    for (const source of sources) assert.equal(source, `/logo.png?v=${version}`);
    await page.waitForFunction(() => document.querySelector('img[src*="logo.png"]').complete);
    assert.equal(await page.$eval('img[src*="logo.png"]', (img) => img.naturalWidth), 500);
    await context.close();
  });

  test('the licence page names each library in the executable with its licence text', async () => {
    // Libraries that are part of the system or the compiler and need no notice.
    const runtime = /^(linux-vdso|ld-linux|libc|libm|libstdc\+\+|libgcc_s|libasan|libubsan|libpthread|libdl|librt)\.so/;
    const named = { libcrypto: 'OpenSSL', libssl: 'OpenSSL', libcurl: 'curl' };
    const { stdout } = await promisify(execFile)('readelf', ['-d', binaryPath()]);
    const needed = [...stdout.matchAll(/\(NEEDED\).*\[(.+)\]/g)].map((m) => m[1]);
    assert.ok(needed.length > 0, 'readelf found no shared libraries');
    const unknown = needed.filter((lib) => !runtime.test(lib) && !named[lib.split('.so')[0]]);
    assert.deepEqual(unknown, [], 'libraries linked that the licence page does not account for');

    const { page, context } = await openPage(browser, '/licenses');
    // Each heading with the text of the licence blocks up to the next heading.
    const sections = await page.$$eval('h2', (hs) => hs.map((h) => {
      let licence = '';
      for (let el = h.nextElementSibling; el && el.tagName !== 'H2'; el = el.nextElementSibling) {
        if (el.matches('pre.lic')) licence += el.textContent;
      }
      return { heading: h.textContent, licence };
    }));
    // The Linux build's libraries; the Windows build's runtime is not in it.
    const expected = [
      ['Boost', 'Boost Software License - Version 1.0'],
      ['nlohmann/json', 'Permission is hereby granted, free of charge'],
      ['OpenSSL', 'Apache License\n                           Version 2.0, January 2004'],
      ['zlib', 'Permission is granted to anyone to use this software'],
      ['curl', 'Permission to use, copy, modify, and distribute this software for any purpose'],
    ];
    for (const lib of needed) {
      const name = named[lib.split('.so')[0]];
      if (name) assert.ok(expected.some(([n]) => n === name), `${lib} has no expected section`);
    }
    for (const [name, text] of expected) {
      const section = sections.find((s) => s.heading.includes(name));
      assert.ok(section, `no section for ${name}`);
      assert.ok(section.licence.includes(text), `the ${name} section lacks its licence text`);
      assert.ok(section.licence.includes('WITHOUT') || section.licence.includes('without'),
        `the ${name} licence text is cut short`);
    }
    assert.deepEqual(sections.map((s) => s.heading).filter((h) => /mingw|GCC runtime/.test(h)), []);

    // In the app window's width the licence texts keep their lines: no line
    // of up to 80 columns wraps.
    await page.setViewportSize({ width: 560, height: 640 });
    const wrapped = await page.$$eval('pre.lic', (blocks) => blocks.filter((b) => {
      const style = getComputedStyle(b);
      const lines = b.textContent.replace(/\n$/, '').split('\n');
      if (lines.some((l) => l.length > 80)) return false;
      const text = b.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      return text > lines.length * parseFloat(style.lineHeight) + 1;
    }).length);
    assert.equal(wrapped, 0);
    await context.close();
  });
});
