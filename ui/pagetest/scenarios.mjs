// The screens the page tests visit: what the fake app answers, and what must be true.
import assert from 'node:assert/strict';

const texts = {
  en: { needs: '1 needs you', running: '2 running', tasks: 'Tasks', team: 'Team', getReady: 'Get ready', welcome: 'Welcome to quillmere', none: 'No projects yet', settings: 'Settings', install: 'Install Claude Code', installFailed: /^Claude Code could not be installed\..*online/, checkAgain: 'Check again', notCommitted: 'Enter a name for this key.', noMatch: 'No project matches "zzz".' },
  de: { needs: '1 braucht dich', running: '2 laufen', tasks: 'Aufgaben', team: 'Team', getReady: 'Startklar machen', welcome: 'Willkommen bei quillmere', none: 'Noch keine Projekte', settings: 'Einstellungen', install: 'Claude Code installieren', installFailed: /^Claude Code ließ sich nicht installieren\..*online/, checkAgain: 'Erneut prüfen', notCommitted: 'Gib diesem Schlüssel einen Namen.', noMatch: 'Kein Projekt passt zu „zzz“.' },
};

// A name a repository could carry: it must show as these characters, never as markup.
const hostile = '<img src=x onerror="window.__pwned=1">';

const agent = (worktree, status, extra = {}) => ({
  worktree, window_label: `DEV·${worktree}`, role: 'Developer', role_key: 'developer', status,
  headline: null, pr_number: null, pr_url: null, age_seconds: 120, member: null, ...extra,
});

const readyReport = { ready: true, items: [{ id: 'developer-tools', state: 'ok', found: '/usr/bin/git', action: null, why: 'found', code: 'found', params: {} }], notes: [] };

export function base({ lang, theme }, overrides = {}) {
  return {
    ui_language: lang,
    get_settings: { notificationsEnabled: true, showDockIcon: false, language: lang, welcomeSeen: true, theme },
    get_settings_problem: null,
    check_ready: readyReport,
    get_task_counts: { alpha: 1 },
    get_update_state: { configured: true, available: null, readyToRestart: false },
    get_snapshot: {
      projects: [
        { name: 'beta', name_valid: true, running: 2, stuck: 0, needs_you: 0, agents: [agent('beta-dev', 'working')], all_roles: [] },
        { name: 'alpha', name_valid: true, running: 0, stuck: 0, needs_you: 0, agents: [], all_roles: [] },
      ],
      configured: [],
      unconfigured: [{ name: hostile }],
      claude_md_above: [],
    },
    open_settings: null,
    ...overrides,
  };
}

async function text(page, selector) {
  await page.waitForSelector(selector);
  return (await page.textContent(selector)).trim();
}

export const scenarios = [
  {
    name: 'main-projects',
    answers: (o) => base(o),
    async check(page, { lang }) {
      const t = texts[lang];
      await page.waitForSelector('nav li');
      const names = await page.$$eval('nav button.project .name', (els) => els.map((e) => e.textContent));
      assert.deepEqual(names, ['<img src=x onerror="window.__pwned=1">', 'alpha', 'beta']);
      assert.equal(await page.evaluate(() => document.querySelector('nav img') === null && !window.__pwned), true);
      assert.equal(await text(page, '.sidebar .needs'), t.needs);
      assert.equal(await text(page, 'button.project[aria-current=page] .name'), '<img src=x onerror="window.__pwned=1">');
      await page.click('button.project:has-text("alpha")');
      assert.equal(await text(page, 'h1.title'), 'alpha');
      assert.equal(await text(page, '#tab-tasks'), t.tasks);
      await page.focus('#tab-tasks');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.getAttribute('#tab-team', 'aria-selected'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tab-team');
      assert.equal(await page.getAttribute('[role=tabpanel]', 'id'), 'panel-team');
      assert.equal(await page.evaluate(() => localStorage.getItem('quillmere-app:project')), 'alpha');
      await page.fill('input[type=search]', 'zzz');
      assert.equal(await text(page, '.sidebar .notice'), t.noMatch);
      await page.fill('input[type=search]', '');
    },
  },
  {
    name: 'main-language-event',
    answers: (o) => base(o),
    async check(page, { lang }) {
      await page.waitForSelector('nav li');
      const other = lang === 'en' ? 'de' : 'en';
      await page.evaluate((l) => window.__fake.emit('quillmere://language', l), other);
      await page.waitForFunction((l) => document.documentElement.lang === l, other);
      assert.equal(await text(page, '.sidebar .needs'), texts[other].needs);
    },
  },
  {
    name: 'main-get-ready',
    answers: (o) =>
      base(o, {
        check_ready: {
          ready: false,
          items: [
            { id: 'developer-tools', state: 'ok', found: null, action: null, why: 'found', code: 'found', params: {} },
            { id: 'tmux', state: 'ok', found: '3.5', action: null, why: 'ok', code: null, params: {} },
            { id: 'claude', state: 'missing', found: null, action: 'install-claude', why: 'Claude Code is not installed.', code: 'claude-missing', params: {} },
            { id: 'claude-sign-in', state: 'missing', found: null, action: null, why: 'Install Claude Code first.', code: 'sign-in-blocked', params: {} },
          ],
          notes: ['A tmux of another version is already running on this computer'],
          note_codes: [{ code: 'tmux-other-version', params: { running: '3.2a', ours: '3.5' } }],
        },
        run_action: 7,
        terminal_write: null,
        terminal_resize: null,
        terminal_detach: null,
      }),
    async check(page, { lang }) {
      const t = texts[lang];
      assert.equal(await text(page, '.get-ready h1'), t.getReady);
      assert.equal(await page.$('aside'), null);
      const rows = await page.$$eval('.get-ready li.row .title', (els) => els.map((e) => e.firstChild.textContent));
      assert.equal(rows.length, 3);
      await page.waitForFunction(() => document.activeElement?.textContent?.trim().length > 0);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), t.install);
      await page.click(`button:has-text("${t.install}")`);
      await page.waitForSelector('.action-terminal .xterm');
      // Output of an older session must not show; the current one's must.
      await page.evaluate(() => {
        const b64 = (s) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
        window.__fake.emit('terminal-output', { generation: 6, data_b64: b64('STALE OUTPUT\r\n') });
        window.__fake.emit('terminal-output', { generation: 7, data_b64: b64('Installing Claude Code… \x1b[32mok\x1b[0m\r\n') });
      });
      await page.waitForFunction(() => document.querySelector('.action-terminal')?.textContent.includes('Installing Claude Code'));
      assert.equal(await page.evaluate(() => document.querySelector('.action-terminal').textContent.includes('STALE')), false);
      const run = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'run_action').args);
      assert.equal(run.action, 'install-claude');
      // The installer fails: one sentence in the app's words above the tool's own.
      await page.evaluate(() => {
        const b64 = (s) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
        window.__fake.emit('terminal-output', { generation: 7, data_b64: b64('curl: (6) Could not resolve host: claude.ai\r\n') });
        window.__fake.emit('terminal-closed', { generation: 7, code: 6 });
      });
      await page.waitForSelector('.get-ready .failed[role=alert]');
      assert.match(await page.textContent('.get-ready .failed'), t.installFailed);
      await page.waitForSelector('.get-ready button.try-again');
      // Installed by hand meanwhile: "Check again" asks once more.
      const checks = () => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'check_ready').length);
      const before = await checks();
      await page.click(`.get-ready button.check-again:has-text("${t.checkAgain}")`);
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'check_ready').length > n, before);
    },
  },
  {
    name: 'main-welcome',
    answers: (o) =>
      base(o, {
        get_settings: { notificationsEnabled: true, showDockIcon: false, language: o.lang, welcomeSeen: false, theme: o.theme },
        get_snapshot: { projects: [], configured: [], unconfigured: [], claude_md_above: [] },
        set_welcome_seen: null,
      }),
    async check(page, { lang }) {
      assert.equal(await text(page, '#welcome-title'), texts[lang].welcome);
      await page.waitForFunction(() => document.activeElement?.id === 'welcome-title');
    },
  },
  {
    name: 'main-no-projects',
    answers: (o) => base(o, { get_snapshot: { projects: [], configured: [], unconfigured: [], claude_md_above: ['CLAUDE.md above the projects folder is read by every member.'] } }),
    async check(page, { lang }) {
      assert.equal(await text(page, '#no-projects-title'), texts[lang].none);
      assert.equal(await page.getAttribute('main button.primary', 'aria-describedby'), 'no-projects-text');
      assert.equal(await page.$('input[type=search]'), null);
    },
  },
  {
    name: 'settings',
    path: '/settings',
    label: 'settings',
    viewport: { width: 560, height: 900 },
    themeChanges: true,
    answers: (o) =>
      base(o, {
        list_credentials: {
          supported: true,
          keys: [
            { label: 'work', variable: 'ANTHROPIC_API_KEY', check: { state: 'valid' }, checkedAt: 1741132800, keychain: { state: 'present' } },
            { label: 'home', variable: 'OPENAI_API_KEY', check: { state: 'could_not_check', reason: 'timeout' }, checkedAt: 1741132800, keychain: { state: 'present' } },
            { label: 'old', variable: 'GEMINI_API_KEY', check: { state: 'not_checked' }, checkedAt: null, keychain: { state: 'missing' } },
          ],
          projectChoices: {},
        },
        set_language: { echo: 'quillmere://language', arg: 'language' },
        set_theme: { reject: 'settings.json: disk full' },
      }),
    async check(page, { lang, theme }) {
      const t = texts[lang];
      assert.equal(await text(page, 'h1'), t.settings);
      await page.waitForFunction(() => document.activeElement?.id === 'language');
      // An empty key form names the missing field and puts the focus there.
      await page.click('form button[type=submit]');
      assert.equal(await text(page, '#key-form-missing'), t.notCommitted);
      await page.waitForFunction(() => document.activeElement?.id === 'key-label');
      // A theme that cannot be saved goes back and says why.
      const other = theme === 'light' ? 'dark' : 'light';
      await page.click(`input[name=theme][value=${other}]`);
      await page.waitForSelector('fieldset .error');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await page.isChecked(`input[name=theme][value=${theme}]`), true);
      const otherLang = lang === 'en' ? 'de' : 'en';
      await page.selectOption('#language', otherLang);
      await page.waitForFunction((l) => document.documentElement.lang === l, otherLang);
      assert.equal(await text(page, 'h1'), texts[otherLang].settings);
      await page.selectOption('#language', lang);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
    },
  },
];
