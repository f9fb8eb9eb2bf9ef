// The page driven with keys alone, in Chromium against the real binary:
// every dialog takes focus when it opens, keeps Tab and Shift+Tab inside
// while it is open, closes on Escape where it can be cancelled, and gives
// focus back to what opened it; the agreement stays until it is answered.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { endAll, launchBrowser, openMainPage, openPage, startInstance } from './harness.mjs';

describe('keyboard', { timeout: 10 * 60_000 }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(endAll);

  const focusInside = (page, selector) => page.evaluate((s) => {
    const at = document.activeElement;
    return document.querySelector(s).contains(at) && at !== document.body;
  }, selector);
  const focusedId = (page) => page.evaluate(() => document.activeElement.id);

  // Presses key count times; true when focus stayed inside the overlay each time.
  async function staysInside(page, overlay, key, count) {
    for (let i = 0; i < count; ++i) {
      await page.keyboard.press(key);
      if (!await focusInside(page, overlay)) return false;
    }
    return true;
  }

  test('About, the folder picker and Uninstall trap focus, close on Escape and give it back',
    async () => {
      const instance = await startInstance();
      const { page, context } = await openMainPage(browser);
      for (const [opener, overlay] of [['about', '#aModal'], ['chg', '#fModal'], ['unin', '#uModal']]) {
        await page.focus(`#${opener}`);
        await page.keyboard.press('Enter');
        await page.locator(overlay).waitFor({ state: 'visible' });
        assert.ok(await focusInside(page, overlay), `${overlay} took focus`);
        assert.ok(await staysInside(page, overlay, 'Tab', 25), `Tab stays in ${overlay}`);
        assert.ok(await staysInside(page, overlay, 'Shift+Tab', 25), `Shift+Tab stays in ${overlay}`);
        await page.keyboard.press('Escape');
        await page.locator(overlay).waitFor({ state: 'hidden' });
        assert.equal(await focusedId(page), opener, `focus went back to #${opener}`);
      }
      await context.close();
      await instance.stop();
    });

  test('the agreement takes focus and stays open on Escape', async () => {
    const instance = await startInstance({ accepted: false });
    const { page, context } = await openPage(browser, '/');
    await page.locator('#agreement').waitFor({ state: 'visible' });
    assert.ok(await focusInside(page, '#agreement'));
    assert.ok(await staysInside(page, '#agreement', 'Tab', 20));
    await page.keyboard.press('Escape');
    assert.ok(await page.isVisible('#agreement'));
    await context.close();
    await instance.stop();
  });
});
