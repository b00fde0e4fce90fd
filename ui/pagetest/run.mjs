// Page tests: the built web UI in headless Chromium over a fake app bridge, every screen
// in both languages and both themes, with a screenshot of each.
// Usage: node pagetest/run.mjs <built ui folder> <screenshot folder> [part of a scenario name]
import { readFile, mkdir, mkdtemp } from 'node:fs/promises';
import { existsSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { scenarios } from './scenarios.mjs';
import { workScenarios } from './workScenarios.mjs';

const [builtArg, shots, only = ''] = process.argv.slice(2);
if (!builtArg || !shots) {
  console.error('usage: run.mjs <built ui folder> <screenshot folder> [part of a scenario name]');
  process.exit(2);
}
const browserPath = process.env.QMR_CHROMIUM ?? '/usr/bin/chromium';
if (!existsSync(browserPath)) {
  console.error(`page tests need Chromium at ${browserPath}`);
  process.exit(1);
}
const built = path.resolve(builtArg);
await mkdir(shots, { recursive: true });
const here = path.dirname(fileURLToPath(import.meta.url));
const bridge = await readFile(path.join(here, 'fakeBridge.js'), 'utf8');
const origin = 'http://quillmere.test';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml' };

// A loaded build machine can take tens of seconds for what takes milliseconds here; a
// passing step never waits for these limits.
const patience = 60000;

// Chromium keeps its profile, caches and crash reports under the home and XDG folders:
// a folder of the test's own holds them, and goes with the test.
const scratch = await mkdtemp(path.join(os.tmpdir(), 'qmr-pagetest-'));
const browserEnv = { ...process.env };
for (const [name, sub] of [['HOME', 'home'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'], ['XDG_DATA_HOME', 'data'], ['XDG_STATE_HOME', 'state']]) {
  browserEnv[name] = path.join(scratch, sub);
  await mkdir(browserEnv[name], { recursive: true });
}
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

const browser = await chromium.launch({
  timeout: patience,
  executablePath: browserPath,
  env: browserEnv,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});

let failures = 0;
for (const scenario of [...scenarios, ...workScenarios].filter((s) => s.name.includes(only))) {
  for (const lang of ['en', 'de']) {
    for (const theme of ['light', 'dark']) {
      const name = `${scenario.name}-${lang}-${theme}`;
      const context = await browser.newContext({ viewport: scenario.viewport ?? { width: 900, height: 600 } });
      // Nothing leaves the test: the site is served from the build folder, anything else is refused.
      await context.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        if (url.origin !== origin) return route.abort();
        let file = path.join(built, decodeURIComponent(url.pathname));
        if (!file.startsWith(built + path.sep) || !path.extname(file) || !existsSync(file)) file = path.join(built, 'index.html');
        await route.fulfill({ body: await readFile(file), contentType: types[path.extname(file)] ?? 'application/octet-stream' });
      });
      const page = await context.newPage();
      page.setDefaultTimeout(patience);
      page.setDefaultNavigationTimeout(patience);
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      const answers = scenario.answers({ lang, theme });
      await page.addInitScript(`(${bridge})(${JSON.stringify({ label: scenario.label ?? 'main', answers })})`);
      try {
        if (scenario.before) await scenario.before(page);
        await page.goto(origin + (scenario.path ?? '/'));
        // A scenario may keep pictures of the steps before its last one.
        const shot = (step) => page.screenshot({ path: path.join(shots, `${name}-${step}.png`) });
        await scenario.check(page, { lang, theme, name, shot });
        await page.screenshot({ path: path.join(shots, `${name}.png`) });
        if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
        const attr = await page.evaluate(() => document.documentElement.dataset.theme);
        if (!scenario.themeChanges && attr !== theme) throw new Error(`data-theme is ${attr}, expected ${theme}`);
        console.log(`ok   ${name}`);
      } catch (e) {
        failures++;
        console.log(`FAIL ${name}: ${e.stack ?? e}`);
        await page.screenshot({ path: path.join(shots, `${name}-failed.png`) }).catch(() => {});
      }
      await context.close();
    }
  }
}
await browser.close();
process.exit(failures ? 1 : 0);
