// Screenshots of the page at the app window's size (560 x 640): the main
// screen dark and light, the folder picker and the About dialog, written as
// PNG files into the folder given as the only argument.
//   node tests/browser/screenshots.mjs OUT_FOLDER
// Uses the same binary as the tests (ORLINDE_BINARY, else the linux-asan
// build) on a private set of folders; a shot whose screen the page does not
// have yet is left out with a note.

import fs from 'node:fs';
import path from 'node:path';
import { endAll, hasElement, launchBrowser, openPage, startInstance } from './harness.mjs';

const outFolder = process.argv[2];
if (!outFolder) {
  console.error('usage: node screenshots.mjs OUT_FOLDER');
  process.exit(2);
}
fs.mkdirSync(outFolder, { recursive: true });

async function shot(page, name) {
  const file = path.join(path.resolve(outFolder), `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`wrote ${file}`);
}

// Opens an overlay with its button and waits until it shows.
async function openOverlay(page, button, overlay) {
  if (!(await hasElement(page, button)) || !(await hasElement(page, overlay))) {
    console.log(`left out ${overlay}: the page has no ${button} or ${overlay} yet`);
    return false;
  }
  await page.click(`#${button}`);
  await page.locator(`#${overlay}`).waitFor({ state: 'visible' });
  // Let the dialog's entrance settle before the picture.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return true;
}

try {
  await startInstance();
  const browser = await launchBrowser();
  const { page } = await openPage(browser, '/');
  const hasMain = await page.evaluate(() => !!document.querySelector('main'));
  if (hasMain) await page.locator('main').waitFor({ state: 'visible' });
  else console.log('the page has no main screen yet: the shots show what it has');

  await shot(page, 'main-dark');
  await page.evaluate(() => localStorage.setItem('orl-theme', 'light'));
  await page.reload();
  if (hasMain) await page.locator('main').waitFor({ state: 'visible' });
  await shot(page, 'main-light');

  await page.evaluate(() => localStorage.setItem('orl-theme', 'dark'));
  await page.reload();
  if (hasMain) await page.locator('main').waitFor({ state: 'visible' });
  if (await openOverlay(page, 'chg', 'fModal')) {
    await page.locator('#fpList').waitFor();
    await shot(page, 'picker');
    await page.click('#fpCancel');
  }
  if (await openOverlay(page, 'about', 'aModal')) await shot(page, 'about');
} finally {
  await endAll();
}
