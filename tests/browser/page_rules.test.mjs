// The page's own rules in Chromium, served by the real binary: the job rows
// for every status, redrawing only on change, the probe and download
// requests, failures in the page's words, the poll, the guards, the theme,
// window fitting, the picker's sentences, and a server that goes away.
//
// Where a rule needs an answer the real server gives only rarely (a job in
// each status, a probe that is slow on purpose, a refusal in plain text),
// the route is answered in the browser with what the server would send.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endAll, launchBrowser, makeSandbox, openMainPage, openPage, routeOverReal, startInstance, waitFor,
} from './harness.mjs';

const SEP = '  -  ';
const STD_LABELS = ['Best available', '2160p (4K)', '1440p (2K)', '1080p (Full HD)', '720p (HD)',
  '480p', '360p', '240p', '144p'];

// Answers a route with JSON, the way the server does.
const json = (route, value, status = 200) => route.fulfill({ status, json: value });

// A promise with its resolve function, for answers held back on purpose.
function gate() {
  let open;
  const promise = new Promise((r) => { open = r; });
  return { promise, open };
}

// The page's drawn rows: title, meta text and class, bar, buttons, thumbnail.
const drawnRows = (page) => page.$$eval('#jobs .job', (rows) => rows.map((r) => ({
  title: r.querySelector('.jtitle').textContent,
  meta: r.querySelector('.jmeta').textContent,
  kind: r.querySelector('.jmeta').className.replace('jmeta', '').trim(),
  bar: r.querySelector('.bar') ? `${r.querySelector('.bar').className} ${r.querySelector('.bar i').style.width}` : '',
  buttons: [...r.querySelectorAll('.jact button')].map((b) => b.getAttribute('aria-label') || b.textContent),
  thumb: r.querySelector('img.jthumb') ? `img ${r.querySelector('img').referrerPolicy}` : r.querySelector('.jthumb').textContent,
})));

describe('page rules', { timeout: 10 * 60_000 }, () => {
  let sandbox;
  let instance;
  let browser;

  before(async () => {
    sandbox = makeSandbox();
    instance = await startInstance({ sandbox });
    browser = await launchBrowser();
  });
  after(endAll);

  // The page with the main screen showing; prepare installs routes first.
  const openReady = (prepare) => openMainPage(browser, { prepare });

  // Serves /api/jobs from a list the test sets; counts the answers.
  async function routeJobs(page, list) {
    const served = { list, count: 0 };
    await page.route('**/api/jobs', async (route) => {
      await json(route, served.list);
      served.count++;
    });
    return served;
  }

  test('each job status draws its meta line, bar and actions, newest first', async () => {
    const jobs = [
      { id: 1, status: 'queued', mode: 'video', quality: '720p', title: 'Q' },
      { id: 2, status: 'downloading', mode: 'video', percent: 42.6, downloadedBytes: 1536,
        totalBytes: 1048576, speed: '1.20MiB/s', eta: '00:05', quality: '1080p', title: 'D' },
      { id: 3, status: 'downloading', mode: 'video', percent: 0, downloadedBytes: 0, totalBytes: 0,
        speed: '', eta: '', quality: 'Best quality', title: 'Z' },
      { id: 4, status: 'processing', mode: 'video', stage: 'Merging video and audio...',
        quality: '720p', title: 'P' },
      { id: 5, status: 'done', mode: 'mp3', quality: 'MP3', title: 'F', thumb: '/logo.png?v=1' },
      { id: 6, status: 'canceled', mode: 'video', quality: '720p', title: 'C' },
      { id: 7, status: 'error', mode: 'video', error: '', quality: '720p', title: 'E' },
      { id: 8, status: 'paused', mode: 'mp3', error: 'Odd state', quality: 'MP3', title: '', url: 'https://x.test/w' },
    ];
    const { page, violations, context } = await openReady((p) => routeJobs(p, jobs));
    await page.locator('#jobs .job').first().waitFor();

    const remove = 'Remove from list';
    assert.deepEqual(await drawnRows(page), [
      { title: 'https://x.test/w', meta: 'Odd state', kind: 'err', bar: '', buttons: [], thumb: '\u266B' },
      { title: 'E', meta: 'Download failed', kind: 'err', bar: '', buttons: ['Retry', remove], thumb: '\u25B6' },
      { title: 'C', meta: 'Canceled', kind: '', bar: '', buttons: [remove], thumb: '\u25B6' },
      { title: 'F', meta: `Finished${SEP}MP3`, kind: 'ok', bar: '', buttons: ['Open', 'Show in folder', remove], thumb: 'img no-referrer' },
      { title: 'P', meta: 'Merging video and audio...', kind: '', bar: 'bar busy 100%', buttons: ['Cancel'], thumb: '\u25B6' },
      { title: 'Z', meta: ['0%', '0 B / size unknown', 'Best quality'].join(SEP), kind: '', bar: 'bar 0%', buttons: ['Cancel'], thumb: '\u25B6' },
      { title: 'D', meta: ['43%', '1.50 KB / 1.00 MB', '1.20MiB/s', '00:05 left', '1080p'].join(SEP), kind: '', bar: 'bar 42.6%', buttons: ['Cancel'], thumb: '\u25B6' },
      { title: 'Q', meta: `Starting...${SEP}720p`, kind: '', bar: 'bar 0%', buttons: ['Cancel'], thumb: '\u25B6' },
    ]);
    assert.ok(await page.isVisible('#clr'), 'Clear finished shows beside finished jobs');
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('byte counts and Clear finished follow the list', async () => {
    const sizes = [[512, '512 B'], [1023, '1023 B'], [1024, '1.00 KB'], [1536, '1.50 KB'],
      [1048576, '1.00 MB'], [5 * 2 ** 30, '5.00 GB'], [2 ** 51, '2048.00 TB'], [-1, 'Unknown size'],
      [undefined, 'Unknown size'], ['lots', 'Unknown size']];
    const list = sizes.map(([bytes], i) => ({ id: i + 1, status: 'downloading', mode: 'video',
      percent: 1, downloadedBytes: bytes, totalBytes: 1, speed: '', eta: '', quality: '', title: `t${i}` }));
    const { page, context } = await openReady((p) => routeJobs(p, list));
    await page.locator('#jobs .job').first().waitFor();

    const metas = (await drawnRows(page)).reverse().map((r) => r.meta);
    assert.deepEqual(metas, sizes.map(([, text]) => `1%${SEP}${text} / 1 B`));
    assert.ok(await page.isHidden('#clr'), 'only active jobs: no Clear finished');
    await context.close();
  });

  test('the list is redrawn only when its text changes', async () => {
    const job = { id: 1, status: 'downloading', mode: 'video', percent: 10, downloadedBytes: 10,
      totalBytes: 100, speed: '', eta: '', quality: '720p', title: 'steady' };
    let served;
    const { page, context } = await openReady(async (p) => { served = await routeJobs(p, [job]); });
    await page.locator('#jobs .job').waitFor();
    await page.$eval('#jobs .job', (row) => { row.dataset.mark = 'kept'; });

    // Three more polls with the same answer keep the very same row element.
    const seen = served.count;
    await waitFor(() => served.count >= seen + 3, { what: 'three more polls' });
    assert.equal(await page.$eval('#jobs .job', (row) => row.dataset.mark), 'kept');

    served.list = [{ ...job, percent: 55 }];
    await waitFor(async () => (await page.textContent('#jobs .jmeta')).startsWith('55%'),
      { what: 'the changed row' });
    assert.equal(await page.$eval('#jobs .job', (row) => row.dataset.mark ?? ''), '');

    served.list = [];
    await waitFor(async () => (await page.textContent('#jobs')).trim() ===
      'Nothing yet. Paste a link above to begin.', { what: 'the empty list' });
    await context.close();
  });

  test('a poll in flight holds back the next one; the screens follow the state', async () => {
    const held = gate();
    let change = {};   // members laid over the real state
    let stateRequests = 0;
    let jobRequests = 0;
    const { page, context } = await openPage(browser, '/', {
      async prepare(p) {
        // Counts the poll timer's firings, so the test waits for polls rather than time.
        await p.addInitScript(() => {
          const every = window.setInterval;
          window.__polls = 0;
          window.setInterval = (fn, ms, ...rest) =>
            every(ms === 800 ? () => { window.__polls++; fn(); } : fn, ms, ...rest);
        });
        await routeOverReal(p, '**/api/state', async (route) => {
          stateRequests++;
          await held.promise;
          const response = await route.fetch();
          await route.fulfill({ response, json: { ...(await response.json()), ...change } });
        });
        await p.route('**/api/jobs', (route) => { jobRequests++; return route.continue(); });
      },
    });
    await waitFor(() => page.evaluate(() => window.__polls >= 3), { what: 'three poll timer firings' });
    assert.equal(stateRequests, 1, 'one state request while the first is unanswered');
    assert.equal(jobRequests, 0);
    assert.ok(await page.isHidden('main'));
    assert.ok(await page.isHidden('#fbtns'));
    assert.equal(await page.textContent('#ver'), 'yt-dlp');
    assert.ok(await page.isVisible('header'));
    assert.ok(await page.isVisible('.credit'));

    held.open();
    await page.locator('main').waitFor({ state: 'visible' });
    assert.match(await page.textContent('#ver'), /^yt-dlp \S+ {2}- {2}v\S+$/);
    await waitFor(() => jobRequests > 0, { what: 'the job list to be asked for' });

    change = { updating: true, ytdlp: '' };
    await waitFor(async () => (await page.textContent('#ver')).startsWith(`yt-dlp ${SEP}checking for updates...${SEP}v`),
      { what: 'the version line while updating' });

    // Not ready (setup runs again, say after Repair tools): the main screen and
    // the footer's buttons give way, the version line reads "yt-dlp" alone as
    // at load, and the job list is no longer asked for.
    change = { ready: false, ytdlp: '' };
    await page.locator('main').waitFor({ state: 'hidden' });
    assert.ok(await page.isHidden('#fbtns'));
    assert.equal(await page.textContent('#ver'), 'yt-dlp');
    const jobsAsked = jobRequests;
    const polls = await page.evaluate(() => window.__polls);
    await waitFor(() => page.evaluate((n) => window.__polls >= n + 2, polls), { what: 'two more polls' });
    assert.equal(jobRequests, jobsAsked);
    change = {};
    await page.locator('main').waitFor({ state: 'visible' });
    await context.close();
  });

  test('the probe: thresholds of the quality labels, only the latest answer, failures', async () => {
    const answers = new Map();   // link -> { body, status, text, wait }
    const probes = [];
    const { page, violations, context } = await openReady((p) => p.route('**/api/info', async (route) => {
      const link = route.request().postDataJSON().url;
      probes.push(link);
      const answer = answers.get(link);
      if (answer.wait) await answer.wait;
      if (answer.text !== undefined) {
        return route.fulfill({ status: answer.status, contentType: 'text/plain', body: answer.text });
      }
      return json(route, answer.body, answer.status || 200);
    }));
    const probe = async (link) => {
      await page.fill('#url', link);
      await page.press('#url', 'Enter');
    };
    const labels = () => page.$$eval('#quality option', (os) => os.map((o) => o.textContent));

    // A slow first probe is overtaken by a second: only the second is shown.
    const slow = gate();
    answers.set('https://a.test/1', { wait: slow.promise, body: { title: 'First', heights: [144] } });
    answers.set('https://a.test/2', { body: { title: 'Second', uploader: 'Up', duration: '1:02', thumb: '',
      heights: [4320, 2160, 1920, 1440, 1080, 1079, 720, 719, 480, 144] } });
    await probe('https://a.test/1');
    await probe('https://a.test/2');
    await waitFor(async () => (await page.textContent('#pTitle')) === 'Second', { what: 'the second preview' });
    const firstAnswered = page.waitForResponse('**/api/info');
    slow.open();
    await firstAnswered;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.textContent('#pTitle'), 'Second');
    assert.equal(await page.textContent('#pMeta'), `Up${SEP}1:02`);
    assert.ok(await page.$eval('#pThumb', (img) => img.classList.contains('blank') && !img.hasAttribute('src')));
    assert.ok(await page.isHidden('#fetching'));
    assert.deepEqual(await labels(), ['Best available', '2160p (4K)', '2160p (4K)', '1440p (2K)',
      '1440p (2K)', '1080p (Full HD)', '720p (HD)', '720p (HD)', '719p', '480p', '144p']);

    // An edit forgets the preview and returns to the defaults, keeping a choice they offer.
    await page.selectOption('#quality', '720');
    await page.type('#url', 'x');
    assert.ok(await page.isHidden('#preview'));
    assert.deepEqual(await labels(), STD_LABELS);
    assert.equal(await page.inputValue('#quality'), '720');

    // No title shows the link; a choice the new list lacks falls back to Best available.
    answers.set('https://a.test/3', { body: { title: '', heights: [1080, 360] } });
    await probe('https://a.test/3');
    await waitFor(async () => (await page.textContent('#pTitle')) === 'https://a.test/3', { what: 'the link as title' });
    assert.deepEqual(await labels(), ['Best available', '1080p (Full HD)', '360p']);
    assert.equal(await page.inputValue('#quality'), '0');

    // Failures: the server's sentence, or the page's own when there is none or
    // the answer is not JSON; the preview stays hidden and the list as the
    // edit of the link left it. A probe refused with an empty sentence (yt-dlp
    // wrote nothing) reads as a link that could not be read.
    const failures = [
      [{ status: 400, body: { error: 'This video is unavailable or private.' } }, 'This video is unavailable or private.'],
      [{ status: 400, body: { error: '' } }, 'Could not read this link. Check it and try again.'],
      [{ status: 500, body: { error: '' } }, 'Something went wrong'],
      [{ status: 403, text: 'unauthorized' }, 'Something went wrong'],
    ];
    for (const [answer, sentence] of failures) {
      const link = `https://a.test/fail-${answer.status}-${sentence.length}`;
      answers.set(link, answer);
      await probe(link);
      await waitFor(async () => (await page.textContent('#infoMsg')) === sentence, { what: sentence });
      assert.ok(await page.isHidden('#preview'));
      assert.deepEqual(await labels(), STD_LABELS);
    }

    // Without a scheme the page answers itself; an empty field does nothing.
    const before = probes.length;
    await probe('www.example.com/v');
    assert.equal(await page.textContent('#infoMsg'), 'Paste a full link that starts with http:// or https://');
    await page.fill('#url', '   ');
    await page.press('#url', 'Enter');
    assert.equal(probes.length, before);
    assert.ok(await page.isDisabled('#dl'), 'blanks only: no Download');

    // The Paste button where the browser refuses the clipboard.
    await page.click('#pasteBtn');   // which takes the focus from the link field
    await waitFor(async () => (await page.textContent('#infoMsg')) === 'Press Ctrl+V to paste the link.',
      { what: 'the refused clipboard' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
    assert.equal(probes.length, before);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('the download request carries the preview only for its own link', async () => {
    const sent = [];
    let refusal = null;
    const { page, context } = await openReady(async (p) => {
      await p.route('**/api/info', (route) => json(route,
        { title: 'Clip', thumb: '/logo.png?v=1', heights: [1080, 720] }));
      await p.route('**/api/download', (route) => {
        sent.push(route.request().postDataJSON());
        return refusal ? json(route, { error: refusal }, 400) : json(route, { ok: true });
      });
    });

    await page.fill('#url', ' https://v.test/clip ');
    await page.press('#url', 'Enter');
    await page.locator('#preview').waitFor({ state: 'visible' });
    await page.selectOption('#quality', '720');
    await page.click('summary');   // the advanced format field
    await page.fill('#fmt', ' bv*+ba ');
    await page.click('#dl');
    await waitFor(async () => (await page.inputValue('#url')) === '', { what: 'the accepted download' });
    assert.deepEqual(sent[0], { url: 'https://v.test/clip', mode: 'video', height: 720, format: 'bv*+ba',
      title: 'Clip', thumb: '/logo.png?v=1' });
    assert.equal(await page.inputValue('#fmt'), '');
    assert.ok(await page.isHidden('#preview'));
    assert.equal(await page.inputValue('#quality'), '720', 'a choice the defaults offer stays');
    assert.ok(await page.isDisabled('#dl'));

    // A link without preview, in MP3 mode: the hidden quality and format go too.
    await page.fill('#fmt', 'ba');
    await page.click('#mMp3');
    assert.ok(await page.isHidden('#quality'));
    assert.ok(await page.isHidden('#fmt'));
    await page.fill('#url', 'https://v.test/other');
    await page.click('#dl');
    await waitFor(() => sent.length === 2, { what: 'the second request' });
    assert.deepEqual(sent[1], { url: 'https://v.test/other', mode: 'mp3', height: 720, format: 'ba',
      title: '', thumb: '' });

    // A refusal shows the server's sentence; the fields keep what was typed.
    refusal = 'Unsupported format selector.';
    await page.click('#mVideo');
    await page.fill('#url', 'https://v.test/third');
    await page.fill('#fmt', 'bad one');
    await page.click('#dl');
    await waitFor(async () => (await page.textContent('#dlMsg')) === refusal, { what: 'the refusal' });
    assert.equal(await page.inputValue('#url'), 'https://v.test/third');
    assert.equal(await page.inputValue('#fmt'), 'bad one');
    assert.ok(await page.isEnabled('#dl'));
    await context.close();
  });

  test('leaving asks first only while a job is active; the context menu only on fields', async () => {
    for (const active of [1, 0]) {
      const { page, context } = await openReady((p) => routeOverReal(p, '**/api/state',
        async (route) => {
          const response = await route.fetch();
          await route.fulfill({ response, json: { ...(await response.json()), active } });
        }));
      await waitFor(() => page.evaluate((n) => window._active === n, active), { what: 'the state applied' });
      await page.click('#url');   // the browser asks only after the user has used the page
      const dialogs = [];
      page.on('dialog', (d) => { dialogs.push(d.type()); d.accept(); });
      const closed = new Promise((r) => page.once('close', r));
      await page.close({ runBeforeUnload: true });
      await closed;
      assert.deepEqual(dialogs, active ? ['beforeunload'] : [], `active ${active}`);
      await context.close();
    }

    const { page, context } = await openReady();
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    await page.click('summary');   // the advanced format field
    for (const target of ['#url', 'header', '#jobs', '#fmt', '#folderPath']) {
      await page.click(target, { button: 'right' });
    }
    assert.deepEqual(await page.evaluate(() => window.__menus), [false, true, true, false, true]);
    await context.close();
  });

  test('the stored theme holds from the first paint; the switch flips and stores it', async () => {
    const cases = [[null, 'dark'], ['dark', 'dark'], ['sepia', 'dark'], ['light', 'light']];
    const BG = { dark: '#06080d', light: '#eef3fa' };
    const BUTTON = { dark: ['\u2600', 'Switch to light theme'], light: ['\u263E', 'Switch to dark theme'] };
    for (const [stored, palette] of cases) {
      const { page, context } = await openPage(browser, '/', {
        prepare: (p) => p.addInitScript((value) => {
          if (value !== null) localStorage.setItem('orl-theme', value);
          // Every theme the page sets, and whether the style sheet was there yet.
          window.__themes = [];
          const set = Element.prototype.setAttribute;
          Element.prototype.setAttribute = function (name, v) {
            if (name === 'data-theme') window.__themes.push([v, !!document.querySelector('style')]);
            return set.call(this, name, v);
          };
        }, stored),
      });
      const look = () => page.evaluate(() => [
        getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
        document.getElementById('theme').textContent, document.getElementById('theme').title]);
      // A stored theme is set before the style sheet exists, so the first paint has it.
      assert.deepEqual((await page.evaluate(() => window.__themes))[0],
        stored === null ? ['dark', true] : [stored, false], `stored ${stored}`);
      assert.deepEqual(await look(), [BG[palette], ...BUTTON[palette]], `stored ${stored}`);

      const other = palette === 'light' ? 'dark' : 'light';
      await page.click('#theme');
      assert.deepEqual(await look(), [BG[other], ...BUTTON[other]]);
      assert.equal(await page.evaluate(() => localStorage.getItem('orl-theme')), other);
      await context.close();
    }
  });

  test('the quality list has the fields\' monospace; the Uninstall border follows the theme', async () => {
    const { page, context } = await openReady();
    const look = () => page.evaluate(() => {
      const style = (id) => getComputedStyle(document.getElementById(id));
      const errRgb = style('unin').color.match(/\d+/g).slice(0, 3).join(', ');
      return {
        quality: [style('quality').fontFamily, style('quality').fontSize],
        link: [style('url').fontFamily, style('url').fontSize],
        border: style('unin').borderTopColor,
        errLine: `rgba(${errRgb}, 0.35)`,
      };
    });
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') await page.click('#theme');
      // The shown button eases into the new theme's colours.
      const seen = await waitFor(async () => {
        const now = await look();
        return now.border === now.errLine && now;
      }, { limit: 5000, what: `the Uninstall border in the ${theme} theme` });
      assert.match(seen.link[0], /Cascadia Mono/, theme);
      assert.deepEqual(seen.quality, seen.link, theme);
      assert.equal(seen.border, seen.errLine, theme);
    }
    assert.equal((await look()).border, 'rgba(214, 45, 75, 0.35)');
    await context.close();
  });

  test('with every footer button showing, the version line is never cut', async () => {
    const { page, context } = await openReady();
    await page.evaluate(() => ['upd', 'fix'].forEach(
      (id) => document.getElementById(id).classList.remove('hidden')));
    const cut = () => page.$eval('#ver', (v) => v.scrollWidth > v.clientWidth);
    assert.equal(await cut(), false);
    // Also while it says the most.
    await page.$eval('#ver', (v, sep) => {
      v.textContent = `yt-dlp 2023.03.04${sep}checking for updates...${sep}v1.0`;
    }, SEP);
    assert.equal(await cut(), false);
    await context.close();
  });

  test('a dialog taller than the column asks for more height, and gives it back', async () => {
    const context = await browser.newContext({ viewport: { width: 560, height: 640 },
      screen: { width: 1600, height: 2000 } });
    const { page } = await openPage(browser, '/', {
      context,
      prepare: (p) => p.addInitScript(() => {
        window.__asked = [];
        window.resizeTo = (w, h) => window.__asked.push(h);
      }),
    });
    await page.locator('main').waitFor({ state: 'visible' });
    const chrome = await page.evaluate(() => window.outerHeight - window.innerHeight);
    const column = await page.$eval('.wrap', (w) => Math.ceil(w.getBoundingClientRect().height));
    await waitFor(() => page.evaluate(() => window.__asked.length > 0), { what: 'the first fit' });

    await page.addStyleTag({ content: '#aModal .modal{min-height:1500px}' });
    await page.click('#about');
    const dialog = await page.$eval('#aModal .modal', (m) => Math.ceil(m.getBoundingClientRect().height));
    assert.ok(dialog > column);
    await waitFor(() => page.evaluate((h) => window.__asked.at(-1) === h, dialog + 60 + chrome),
      { what: `a height of ${dialog + 60 + chrome}` });

    await page.click('#aClose');
    await waitFor(async () => (await page.evaluate(() => window.__asked.at(-1))) < dialog,
      { what: 'the height given back' });
    await context.close();
  });

  test('About shows the running program and closes by Close or its backdrop only', async () => {
    const { page, violations, context } = await openReady();
    const state = await instance.state();
    await page.click('#about');
    await page.locator('#aModal').waitFor({ state: 'visible' });
    const text = (id) => page.textContent(id);
    assert.deepEqual([await text('#aVer'), await text('#aMaker'), await text('#aCompany'),
      await text('#aDir'), await text('#aYt')],
    [state.appVersion, state.maker, state.company, state.installDir, state.ytdlp]);
    assert.ok(state.ytdlp && state.installDir, 'a ready state names both');
    // No support form is configured: the button is off and says so.
    assert.ok(await page.isDisabled('#supportContact'));
    assert.ok(await page.isVisible('#supportUnavailable'));

    await page.click('#aModal .modal h2');
    assert.ok(await page.isVisible('#aModal'), 'a click inside keeps it open');
    await page.mouse.click(5, 5);
    await page.locator('#aModal').waitFor({ state: 'hidden' });
    await page.click('#about');
    await page.click('#aClose');
    await page.locator('#aModal').waitFor({ state: 'hidden' });
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  test('the picker says why a folder cannot be opened, chosen or made', async () => {
    const { page, violations, context } = await openReady();
    const pickerAt = (where) => waitFor(async () => (await page.textContent('#fpPath')) === where,
      { what: `the picker at ${where}` });
    const message = (sentence) => waitFor(async () => (await page.textContent('#fpMsg')) === sentence,
      { what: sentence });
    const gone = path.join(sandbox.out, 'gone');
    fs.mkdirSync(gone);
    await page.click('#chg');
    await pickerAt(sandbox.out);

    // A folder removed after it was listed.
    fs.rmdirSync(gone);
    await page.locator('#fpList .frow', { hasText: 'gone' }).click();
    await message('Windows would not let the app open that folder. Pick another one.');
    assert.equal(await page.textContent('#fpPath'), sandbox.out);

    // A name the file system would misread.
    await page.click('#fpNew');
    await page.fill('#fpName', 'a/b');
    await page.click('#fpMake');
    await message('A folder name cannot be empty or contain \\ / : * ? " < > |');
    assert.ok(await page.isVisible('#fpNewRow'));
    assert.deepEqual(fs.readdirSync(sandbox.out).filter((f) => f.startsWith('a')), []);

    // The open folder vanishes before it is chosen: the picker stays open.
    const left = path.join(sandbox.out, 'left');
    fs.mkdirSync(left);
    await page.click('#fpCancel');
    await page.click('#chg');
    await page.locator('#fpList .frow', { hasText: 'left' }).click();
    await pickerAt(left);
    fs.rmdirSync(left);
    await page.click('#fpSel');
    await message('That folder does not exist.');
    assert.ok(await page.isVisible('#fModal'));

    // No file can be made in /proc, even by root. Up leads there from anywhere.
    while ((await page.textContent('#fpPath')) !== '/') {
      const at = await page.textContent('#fpPath');
      await page.click('#fpUp');
      await waitFor(async () => (await page.textContent('#fpPath')) !== at, { what: 'one folder up' });
    }
    await page.locator('#fpList .frow', { hasText: /^\W*proc$/ }).click();
    await pickerAt('/proc');
    await page.click('#fpSel');
    await message('The app cannot save files in that folder. Pick another one.');
    assert.equal((await instance.state()).outdir, sandbox.out);

    // Up from the top folder: the root view, with chips only and nothing to
    // choose or make there.
    await page.click('#fpUp');
    await pickerAt('/');
    await page.click('#fpUp');
    await pickerAt('This computer');
    assert.equal(await page.textContent('#fpList'), 'Pick a place or drive above.');
    for (const id of ['#fpUp', '#fpSel', '#fpNew']) assert.ok(await page.isDisabled(id), id);
    assert.ok((await page.locator('#fpPlaces .chip').count()) > 0);
    assert.deepEqual(await violations(), []);
    await context.close();
  });

  // Last: it ends the program.
  test('a vanished server leaves the page as it was, quietly', async () => {
    const { page, consoleErrors, context } = await openReady();
    await page.locator('#jobs').waitFor();
    const picture = () => page.evaluate(() => document.querySelector('.wrap').innerHTML);
    const before = await picture();

    await instance.stop();
    const failedPolls = () => consoleErrors.filter((e) => e.includes('/api/state')).length;
    await waitFor(() => failedPolls() >= 3, { what: 'three failed polls' });
    assert.equal(await picture(), before);
    assert.deepEqual(consoleErrors.filter((e) => !e.startsWith('net::')), [],
      'no page error and no unhandled rejection');
    await context.close();
  });
});
