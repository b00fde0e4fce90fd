// Page tests of the project's work: the task board and a task, the team, the claims, the
// first steps and the set-up wizard; each write answered with an error.
import assert from 'node:assert/strict';
import { base } from './scenarios.mjs';

const hostile = '<b onclick="window.__pwned=1">bold</b>';
const longTitle =
  'Make the checkout page remember the delivery address of the last order and offer it first, unless the customer told us they moved since then';
const timedOut = 'the tool did not answer within 20 seconds';
const ok = { en: { release: 'Release' }, de: { release: 'Freigeben' } };
const words = {
  en: {
    keepsRules: (path) => `${path} keeps this project's rules from Claude.`,
    addLine: 'Add the line',
    startFailed: 'Start failed',
    keyMissing: (label) => `The API key "${label}" is missing from the keychain — add it again under Settings.`,
    notUsable: ' (not usable)',
    noKey: "No key (the tool's own login)",
    cancel: 'Cancel',
  },
  de: {
    keepsRules: (path) => `${path} hält die Regeln dieses Projekts von Claude fern.`,
    addLine: 'Zeile eintragen',
    startFailed: 'Starten fehlgeschlagen',
    keyMissing: (label) => `Der API-Schlüssel „${label}“ fehlt im Schlüsselbund – füge ihn unter Einstellungen erneut hinzu.`,
    notUsable: ' (nicht nutzbar)',
    noKey: 'Kein Schlüssel (die eigene Anmeldung des Werkzeugs)',
    cancel: 'Abbrechen',
  },
};

const task = (id, title, word, who = null, blocked = false) => ({ id, title, word, who, blocked });

function board() {
  const many = Array.from({ length: 50 }, (_, i) => task(`n${i}`, i === 0 ? longTitle : `Task number ${i + 1}`, 'not started'));
  const done = Array.from({ length: 20 }, (_, i) => task(`d${i}`, `Finished ${i + 1}`, 'done'));
  return {
    repo: 'alpha',
    supervised: false,
    waiting: 1,
    concerns: ['refs/claims/task-9 could not be read'],
    groups: [
      { key: 'waiting', title: 'Waiting for you', hidden: 0, tasks: [task('w1', hostile, 'waiting', 'developer')] },
      { key: 'in_progress', title: 'In progress', hidden: 0, tasks: [task('p1', 'Wire the payment form', 'in progress', 'developer')] },
      { key: 'not_started', title: 'Not started', hidden: 0, tasks: many },
      { key: 'on_hold', title: 'On hold', hidden: 0, tasks: [] },
      { key: 'done', title: 'Done', hidden: 5, tasks: done },
    ],
  };
}

const waitingTask = {
  id: 'w1',
  title: hostile,
  description: 'Pick how the address is stored.\nThe customer table has no column for it yet.',
  state: 'waiting',
  word: 'waiting for you',
  who: 'developer',
  yours: false,
  released: true,
  waiting: true,
  question: {
    reason: 'A choice about the data',
    note: { who: 'developer', written_at: '2026-12-16T10:00:00Z', text: 'Which way?' },
    choices: {
      lead: 'Two ways to store it:',
      why: 'it keeps the old orders untouched',
      choices: [
        { key: 'a', label: 'A new table of addresses', reversible: true, recommended: true, answer: 'Chosen: a' },
        { key: 'b', label: 'A column on the customer', reversible: false, recommended: false, answer: 'Chosen: b' },
      ],
    },
  },
  change: null,
  concerns: [],
  notes: [{ who: 'developer', written_at: '2026-12-16T10:00:00Z', text: `I found ${hostile} in the notes.` }],
};

const progressTask = {
  ...waitingTask,
  id: 'p1',
  title: 'Wire the payment form',
  description: 'Card first, invoice later.',
  state: 'in_progress',
  word: 'in progress',
  waiting: false,
  question: null,
  notes: [],
};

const member = (state, extra = {}) => ({
  state,
  word: state,
  sentence: `The member is ${state}.`,
  window: false,
  nudge: false,
  restart: null,
  refused_word: null,
  refused_note: null,
  ...extra,
});

const agent = (suffix, status, m, extra = {}) => ({
  worktree: `/p/beta/.worktrees/beta-developer-${suffix}`,
  window_label: `developer-${suffix}`,
  role: 'Developer',
  role_key: 'developer',
  suffix,
  branch: `beta-developer-${suffix}`,
  status,
  headline: null,
  activity: null,
  age_seconds: 4000,
  pr_url: null,
  member: m,
  ...extra,
});

function workAnswers(o, overrides = {}) {
  const b = base(o);
  const six = [
    agent('one', 'working', member('working', { window: true })),
    agent('two', 'needs_you', member('waiting', { window: true }), { pr_url: 'https://example.invalid/pr/2' }),
    agent('three', 'needs_you', member('stuck', { nudge: true, restart: 'start' })),
    agent('four', 'inactive', member('idle')),
    agent('five', 'unknown', null, { age_seconds: null }),
    agent('six', 'needs_you', member('asking', { window: true, refused_word: 'refused', refused_note: 'it would push' })),
  ];
  return {
    ...b,
    get_snapshot: {
      ...b.get_snapshot,
      projects: [
        { ...b.get_snapshot.projects[0], agents: six, running: 4, needs_you: 2, stuck: 1, available_roles: [{ role_key: 'maintainer', role: 'Maintainer' }], all_roles: [] },
        { ...b.get_snapshot.projects[1], running: 1 },
      ],
      unconfigured: [{ name: 'gamma' }],
    },
    get_tasks: board(),
    get_task: waitingTask,
    answer_task: { reject: timedOut },
    new_task: { success: false, written: false, message: 'The task was not written down.', details: 'git: the board is locked' },
    nudge_member: { reject: timedOut },
    release_claim: { success: false, message: 'The claim is not past its timeout.' },
    get_claims: [
      { name: 'task-7', age_seconds: 200000, orphaned: true, error: null, name_valid: true },
      { name: 'task-8', age_seconds: 30, orphaned: false, error: null, name_valid: true },
      { name: 'issue/../9', age_seconds: null, orphaned: true, error: null, name_valid: false },
      { name: 'task-x', age_seconds: null, orphaned: false, error: 'bad ref', name_valid: true },
      { name: 'task-y', age_seconds: null, orphaned: false, error: 'no date', name_valid: true },
    ],
    'plugin:dialog|message': ok[o.lang].release,
    project_facts: { kind: 'added', author_needed: false, identity_missing: false },
    ...overrides,
  };
}

async function openProject(page, name) {
  await page.waitForSelector('nav li');
  await page.click(`nav button.project:has-text("${name}")`);
}

const noMarkup = (page) => page.evaluate(() => !window.__pwned && document.querySelector('main b[onclick]') === null);

const proposal = {
  repo: 'gamma',
  prerequisites: { git: true, gh: true, tmux: true },
  branch: 'main',
  trunk: 'main',
  stack: ['node'],
  tests: ['# npm test is a guess', 'npm test'],
  agents_md: { path: 'AGENTS.md', exists: false, committed: false, content: '# AGENTS.md\n\nProduction boundary: none\n' },
  labels: { names: ['ready-for-review', 'changes-requested', 'ready-to-merge'], existing: ['ready-for-review'] },
  environment: { slug: 'me/gamma', exists: false },
  worktrees: [{ role: 'developer', path: 'gamma/.worktrees/gamma-developer', branch: 'gamma-developer', exists: false }],
  first_task: { title: 'Look around' },
  link: null,
  provider: { name: 'github', why: 'gh is signed in', given: false },
  provider_line: null,
  signing_key: null,
  claude_md: null,
  claude_md_shadows: [],
  survey: {
    found: [{ kind: 'stack', path: 'package.json', note: null }],
    understood: [{ what: 'Node project', evidence: ['package.json', 'a', 'b', 'c', 'd', 'e', 'f'] }],
    not_understood: [],
    history: { commits: 3, thin: true },
    proposals: [{ id: 's1', title: 'How to test', place: 'AGENTS.md', default: true, evidence: ['package.json'], colour: null, text: 'npm test', carried_from: null }],
  },
};

// A member's session: coloured text with a link, as a program in the member's window writes it.
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const session = 5;
const sessionText = 'Build \x1b[32mpassed\x1b[0m — \x1b[1;31m2 warnings\x1b[0m\r\nSee https://example.invalid/run/42 for the log\r\n$ ';
// The rows on screen, as the terminal's screen-reader tree holds them (the WebGL renderer
// draws no text into the page).
const screen = '.agent-panel .xterm-accessibility-tree';
const screenText = (page) => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? '', screen);
const terminalShows = (page, words) =>
  page.waitForFunction(([sel, w]) => document.querySelector(sel)?.textContent.includes(w), [screen, words]);
const callsOf = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const emitOutput = (page, generation, text) =>
  page.evaluate(([g, d]) => window.__fake.emit('terminal-output', { generation: g, data_b64: d }), [generation, b64(text)]);

// The app can send a session's first screen before its answer to the attach, and an older
// session's last output may still be on its way: the attach is held until both have come.
const memberTerminalAnswers = (o) =>
  workAnswers(o, { terminal_attach: { hold: true }, terminal_write: null, terminal_resize: null, terminal_detach: null });

async function openMemberTerminal(page) {
  await openProject(page, 'beta');
  await page.click('#tab-team');
  await page.click('.team-tab .member:nth-child(1) button.open');
  await page.waitForFunction(() => window.__fake.held.some((h) => h.cmd === 'terminal_attach'));
  await terminalShows(page, 'developer-one…');
  await emitOutput(page, session - 1, 'STALE OUTPUT\r\n');
  await emitOutput(page, session, sessionText);
  await page.evaluate((g) => window.__fake.release('terminal_attach', g), session);
  await terminalShows(page, 'for the log');
}

// Which renderer draws: WebGL leaves no rows of text in the page, xterm's own renderer does.
const rendererOf = (page) =>
  page.evaluate(() => (document.querySelector('.agent-panel .xterm-rows') ? 'dom' : document.querySelector('.agent-panel .xterm-screen canvas:not(.xterm-link-layer)') ? 'webgl' : 'none'));

export const workScenarios = [
  {
    name: 'tasks-board',
    viewport: { width: 1100, height: 720 },
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.waitForSelector('.tasks .group.waiting');
      const headers = await page.$$eval('.tasks .group', (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
      assert.equal(headers.length, 4, 'the empty on-hold group shows no header');
      assert.match(headers[2], /50$/);
      assert.match(headers[3], /25$/);
      assert.equal(await page.$$eval('.tasks .row', (els) => els.length), 52);
      await page.click('.tasks button.group');
      assert.equal(await page.getAttribute('.tasks button.group', 'aria-expanded'), 'true');
      assert.equal(await page.$$eval('.tasks .row', (els) => els.length), 72);
      assert.equal(await page.$$eval('.tasks .list .hint', (els) => els.length), 1);
      assert.equal((await page.textContent('.tasks .row[data-task-row="w1"] .title')).trim(), hostile);
      await page.click('.tasks .row[data-task-row="w1"]');
      await page.waitForFunction(() => document.activeElement?.hasAttribute('data-focus-task'));
      // In the task area the primary buttons are drawn by their border on the terminal's ground.
      const ground = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.background = 'var(--term-bg)';
        document.body.append(probe);
        const colour = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return colour;
      });
      const looks = await page.$$eval('.tasks button.primary, .tasks .details', (els) => els.map((e) => getComputedStyle(e).backgroundColor));
      assert.equal(looks.length, 3);
      assert.deepEqual(looks, [ground, ground, ground]);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.question h3')).fontSize), '14px');
      assert.equal(await page.$$eval('.question .choice', (els) => els.length), 2);
      assert.equal(await page.$$eval('.question .tag', (els) => els.length), 1);
      await page.click('.question button.primary');
      await page.waitForSelector('.question .problem[role=alert]');
      assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.cmd === 'answer_task')), false);
      await page.fill('#answer-w1', 'Take the new table.');
      await page.click('.question button.primary');
      await page.waitForSelector('.outcome.problem');
      assert.equal((await page.textContent('.outcome.problem')).trim(), timedOut);
      assert.equal(await page.inputValue('#answer-w1'), 'Take the new table.', 'a failed answer keeps the text');
      assert.ok(await noMarkup(page));
    },
  },
  {
    name: 'tasks-narrow',
    viewport: { width: 560, height: 700 },
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.waitForSelector('.tasks .row');
      assert.equal(await page.isVisible('.tasks .details'), false);
      assert.equal(await page.isVisible('.tasks .back'), false);
      await page.click('.tasks .row[data-task-row="n0"]');
      await page.waitForSelector('.tasks.has-detail');
      assert.equal(await page.isVisible('.tasks .list'), false);
      await page.click('.tasks .back');
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-task-row') === 'n0');
    },
  },
  {
    // A task another one blocks names it, with its title as plain text.
    name: 'tasks-blocked',
    viewport: { width: 1100, height: 720 },
    answers: (o) =>
      workAnswers(o, {
        get_task: {
          ...progressTask,
          id: 'n0',
          title: 'Show the totals',
          state: 'not-started',
          word: o.lang === 'de' ? 'Wartet auf eine andere Aufgabe' : 'Waiting for another task',
          who: null,
          blocked_by: [
            { id: 'p1', reference: '#12', title: hostile },
            { id: 'zz', reference: 'zz', title: null },
          ],
        },
      }),
    async check(page, { lang }) {
      await openProject(page, 'alpha');
      await page.click('.tasks .row[data-task-row="n0"]');
      await page.waitForSelector('.task .waits');
      const waits = (await page.textContent('.task .waits')).replace(/\s+/g, ' ').trim();
      assert.equal(waits, `${lang === 'de' ? 'Wartet auf' : 'Waits for'} #12 ${hostile}, zz`);
      assert.ok(await noMarkup(page));
    },
  },
  {
    name: 'tasks-new-refused',
    answers: (o) => workAnswers(o),
    async check(page) {
      await openProject(page, 'alpha');
      await page.click('.tasks .toolbar .primary');
      await page.waitForSelector('form.new-task');
      assert.equal(await page.isDisabled('form.new-task button[type=submit]'), true);
      await page.fill('form.new-task input[type=text]', '   ');
      assert.equal(await page.isDisabled('form.new-task button[type=submit]'), true);
      await page.fill('form.new-task input[type=text]', 'Show opening hours');
      await page.press('form.new-task input[type=text]', 'Enter');
      await page.waitForSelector('form.new-task .problem');
      assert.equal((await page.textContent('form.new-task .problem')).trim(), 'The task was not written down.');
      assert.equal(await page.inputValue('form.new-task input[type=text]'), 'Show opening hours');
      const sent = await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'new_task').map((c) => c.args));
      assert.deepEqual(sent, [{ repo: 'alpha', title: 'Show opening hours', description: '', release: true }]);
    },
  },
  {
    name: 'team-six',
    viewport: { width: 900, height: 900 },
    answers: (o) => workAnswers(o),
    // The first claims pass runs before the first snapshot; the next one comes a minute later.
    before: (page) => page.clock.install(),
    async check(page) {
      await openProject(page, 'beta');
      await page.click('#tab-team');
      await page.waitForSelector('.team-tab .member');
      assert.equal(await page.$$eval('.team-tab .member', (els) => els.length), 7);
      const stuck = await page.$$eval('.team-tab .member:nth-child(3) .actions button', (els) => els.map((e) => e.getAttribute('aria-label')));
      assert.equal(stuck.length, 4);
      assert.equal(await page.$$eval('.team-tab .member.needs-you', (els) => els.length), 3);
      await page.click('.team-tab .member:nth-child(3) .actions button:nth-of-type(2)');
      await page.waitForSelector('.team-tab .member:nth-child(3) .error');
      assert.match(await page.textContent('.team-tab .member:nth-child(3) .error'), new RegExp(`: ${timedOut}$`));
      await page.clock.fastForward(61000);
      await page.waitForSelector('.claim-row');
      assert.equal(await page.$$eval('.claim-row', (els) => els.length), 2);
      assert.equal(await page.$$eval('.claim-row button', (els) => els.length), 1);
      assert.match(await page.textContent('.claims details summary'), /2/);
      await page.click('.claim-row button');
      await page.waitForSelector('.row-error');
      assert.match(await page.textContent('.row-error'), /: The claim is not past its timeout\.$/);
      await page.locator('.row-error').scrollIntoViewIfNeeded();
      assert.equal(await page.isVisible('.add-row'), true);
    },
  },
  {
    name: 'team-member-terminal',
    viewport: { width: 900, height: 640 },
    answers: memberTerminalAnswers,
    async check(page, { shot }) {
      await openMemberTerminal(page);
      const first = await screenText(page);
      assert.equal(first.includes('STALE'), false, "an older session's output is not shown");
      assert.equal(first.includes('developer-one…'), false, 'the connecting line goes once attached');
      const attach = await callsOf(page, 'terminal_attach');
      assert.equal(attach.length, 1, 'one attach per member shown');
      assert.equal(attach[0].repo, 'beta');
      assert.equal(attach[0].windowLabel, 'developer-one');
      assert.ok(attach[0].cols > 20 && attach[0].rows > 5, `fitted size ${attach[0].cols}x${attach[0].rows}`);
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.xterm')), null, 'the terminal does not take the focus itself');

      // Once attached, every event of the session shows and no other session's does.
      await emitOutput(page, session - 1, 'STALE OUTPUT\r\n');
      await emitOutput(page, session, 'fresh line\r\n');
      await terminalShows(page, 'fresh line');
      assert.equal((await screenText(page)).includes('STALE'), false);

      await page.click('.agent-panel .xterm');
      await page.keyboard.type('y');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'terminal_write').length >= 2);
      const writes = await callsOf(page, 'terminal_write');
      assert.deepEqual(writes, [{ generation: session, data: 'y' }, { generation: session, data: '\r' }]);

      // A wider window gives the session more columns.
      await page.setViewportSize({ width: 1100, height: 640 });
      await page.waitForFunction(
        (cols) => window.__fake.calls.some((c) => c.cmd === 'terminal_resize' && c.args.cols > cols),
        attach[0].cols,
      );
      const resizes = await callsOf(page, 'terminal_resize');
      assert.ok(resizes.every((r) => r.generation === session && r.rows > 5), JSON.stringify(resizes));

      const mac = await page.evaluate(() => navigator.userAgent.includes('Mac'));
      await page.keyboard.press(mac ? 'Meta+f' : 'Control+f');
      await page.waitForFunction(() => document.activeElement?.closest('.agent-panel [role=search]'));
      await page.keyboard.type('warnings');
      await page.waitForFunction(() => /\d/.test(document.querySelector('.agent-panel [role=search] .count')?.textContent ?? ''));
      assert.match(await page.textContent('.agent-panel [role=search] .count'), /^1 (of|von) 1$/);
      assert.equal((await callsOf(page, 'terminal_write')).length, writes.length, 'find typing stays out of the session');
      await shot('find');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.agent-panel [role=search]', { state: 'detached' });

      await page.evaluate((g) => window.__fake.emit('terminal-closed', { generation: g, code: 0 }), session);
      await terminalShows(page, '[session ended]');
      assert.deepEqual(await callsOf(page, 'terminal_detach'), []);
      await shot('ended');

      await page.click('.agent-panel .back');
      await page.waitForSelector('.team-tab .member');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'terminal_detach'));
      assert.deepEqual(await callsOf(page, 'terminal_detach'), [{ generation: session }]);
    },
  },
  {
    // Where the page has no WebGL, xterm's own renderer draws the same session.
    name: 'team-member-terminal-no-webgl',
    viewport: { width: 900, height: 640 },
    answers: memberTerminalAnswers,
    before: (page) =>
      page.addInitScript(() => {
        const getContext = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
          return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
        };
      }),
    async check(page) {
      await openMemberTerminal(page);
      assert.equal(await rendererOf(page), 'dom');
      assert.match(await page.textContent('.agent-panel .xterm-rows'), /for the log/);
    },
  },
  {
    // A lost WebGL context hands the terminal to xterm's own renderer, content and all.
    name: 'team-member-terminal-context-lost',
    viewport: { width: 900, height: 640 },
    answers: memberTerminalAnswers,
    async check(page) {
      await openMemberTerminal(page);
      const webgl = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'));
      assert.equal(await rendererOf(page), webgl ? 'webgl' : 'dom');
      if (!webgl) return;
      await page.evaluate(() =>
        document.querySelector('.agent-panel .xterm-screen canvas:not(.xterm-link-layer)').getContext('webgl2').getExtension('WEBGL_lose_context').loseContext(),
      );
      // xterm waits a few seconds for the context to come back before it gives up on it.
      await page.waitForSelector('.agent-panel .xterm-rows', { timeout: 15000 });
      assert.equal(await rendererOf(page), 'dom');
      assert.match(await page.textContent('.agent-panel .xterm-rows'), /for the log/);
      await emitOutput(page, session, 'after the loss\r\n');
      await page.waitForFunction(() => document.querySelector('.agent-panel .xterm-rows')?.textContent.includes('after the loss'));
    },
  },
  {
    name: 'checklist-set-up-fails',
    answers: (o) => workAnswers(o, { setup_propose: { reject: 'quillmere could not read the folder.' } }),
    async check(page) {
      await openProject(page, 'gamma');
      await page.waitForSelector('section.checklist');
      await page.waitForSelector('section.checklist .link');
      await page.click('section.checklist .buttons .primary');
      await page.waitForSelector('#set-up-refusal');
      await page.waitForFunction(() => document.activeElement?.id === 'live-yes');
      assert.equal(await page.evaluate(() => window.__fake.calls.some((c) => c.cmd === 'setup_propose')), false);
      await page.check('input[name="live-gamma"]:not(#live-yes)');
      await page.waitForSelector('#set-up-refusal', { state: 'detached' });
      await page.click('section.checklist .buttons .primary');
      await page.waitForSelector('section.checklist [role=alert] .title');
      assert.equal(await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'setup_propose')[0].args.values.boundary), '');
    },
  },
  {
    name: 'wizard-run-fails',
    viewport: { width: 1000, height: 800 },
    answers: (o) => workAnswers(o, { setup_propose: proposal, setup_run: { reject: 'A setup is already running — wait for it to finish.' } }),
    // A picture of every step on the way.
    async check(page, { shot }) {
      await openProject(page, 'gamma');
      await page.click('section.checklist .link');
      await page.waitForSelector('[data-focus-wizard]');
      await page.waitForSelector('.setup-wizard .progress');
      assert.equal(await page.$$eval('.setup-wizard .progress li', (els) => els.length), 5);
      await page.check('input[name=boundary] >> nth=1');
      await shot('boundary');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard .preview');
      assert.match(await page.textContent('.setup-wizard'), /, and 2 more| und 2 weitere/);
      await shot('agents-md');
      // Continue to the step at the given place of the progress list.
      const next = async (name, place) => {
        await page.click('.setup-wizard .buttons .primary:not([disabled])');
        await page.waitForSelector(`.setup-wizard .progress li.current:nth-child(${place})`);
        await shot(name);
      };
      await next('labels', 3);
      await next('worktrees', 4);
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard .summary');
      await shot('summary');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard [role=alert]');
      assert.match(await page.textContent('.setup-wizard [role=alert]'), /A setup is already running/);
      const run = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'setup_run').args);
      assert.deepEqual(run.target, { kind: 'name', name: 'gamma' });
      assert.equal(run.values.boundary, '');
      assert.deepEqual(run.values.tests, ['npm test']);
    },
  },
  {
    name: 'team-add-member',
    viewport: { width: 900, height: 900 },
    answers: (o) => {
      const a = workAnswers(o);
      const [beta, ...rest] = a.get_snapshot.projects;
      const roles = [
        { role_key: 'developer', role: 'Developer' },
        { role_key: 'reviewer', role: 'Reviewer' },
        { role_key: 'maintainer', role: 'Maintainer' },
      ];
      const key = (label, variable, state) => ({ label, variable, check: { state: 'not_checked' }, checkedAt: null, keychain: { state } });
      return {
        ...a,
        get_snapshot: { ...a.get_snapshot, projects: [{ ...beta, all_roles: roles }, ...rest] },
        list_credentials: {
          supported: true,
          keys: [key('work', 'ANTHROPIC_API_KEY', 'present'), key('old', 'GEMINI_API_KEY', 'missing')],
          projectChoices: { beta: 'work' },
        },
        check_name: { by: 'value', answers: { 'a/b': { reject: 'A name may not hold "/".' } }, otherwise: null },
        start_agent: { success: false, message: 'beta-reviewer-design is already in use.' },
      };
    },
    async check(page, { lang, shot }) {
      const w = words[lang];
      await openProject(page, 'beta');
      await page.click('#tab-team');
      await page.click('.team-tab .add-row');
      await page.waitForSelector('.team-tab .form');
      assert.deepEqual(await page.$$eval('input[name="add-agent-role-beta"]', (els) => els.map((e) => e.value)), ['developer', 'reviewer', 'maintainer']);
      await page.waitForFunction(() => document.activeElement?.value === 'developer' && document.activeElement.checked);
      // The key remembered for the project is chosen; a key the keychain lost cannot start.
      await page.waitForSelector('#add-agent-key-beta');
      assert.equal(await page.inputValue('#add-agent-key-beta'), 'work');
      const options = await page.$$eval('#add-agent-key-beta option', (els) => els.map((e) => e.textContent.trim()));
      assert.deepEqual(options, [w.noKey, 'work — ANTHROPIC_API_KEY', `old — GEMINI_API_KEY${w.notUsable}`]);
      const create = '.team-tab .form .buttons .primary';
      await page.selectOption('#add-agent-key-beta', 'old');
      assert.equal((await page.textContent('.team-tab .form select + .error[role=alert]')).trim(), w.keyMissing('old'));
      assert.equal(await page.isDisabled(create), true);
      await page.selectOption('#add-agent-key-beta', 'work');
      await page.check('input[name="add-agent-role-beta"][value=reviewer]');
      // A name the app refuses is shown under the field and blocks the start until it changes.
      await page.fill('#add-agent-name-beta', 'a/b');
      await page.waitForSelector('#add-agent-name-beta[aria-invalid=true] ~ .error[role=alert]');
      assert.equal((await page.textContent('#add-agent-name-beta ~ .error')).trim(), 'A name may not hold "/".');
      assert.equal(await page.isDisabled(create), true);
      await page.fill('#add-agent-name-beta', ' design ');
      await page.waitForSelector('#add-agent-name-beta:not([aria-invalid])');
      await page.click('.team-tab .form summary');
      const preview = await page.textContent('.team-tab .form .preview');
      assert.match(preview, /beta\/\.worktrees\/beta-reviewer-design · \S+ beta-reviewer-design/);
      // A refused start keeps the form with the app's reason.
      await page.click(create);
      await page.waitForSelector('.team-tab .form > .error[role=alert]');
      assert.equal((await page.textContent('.team-tab .form > .error')).trim(), `${w.startFailed}: beta-reviewer-design is already in use.`);
      await page.locator('.team-tab .form > .error').scrollIntoViewIfNeeded();
      await shot('refused');
      await page.evaluate(() => (window.__fake.answers.start_agent = { success: true, message: 'Reviewer started.' }));
      await page.click(create);
      await page.waitForSelector('.team-tab .form', { state: 'detached' });
      await page.waitForFunction(() => document.activeElement?.classList.contains('add-row'));
      const starts = await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'start_agent').map((c) => c.args));
      const sent = { repo: 'beta', role: 'reviewer', suffix: 'design', credential: { kind: 'label', label: 'work' } };
      assert.deepEqual(starts, [sent, sent]);
      assert.deepEqual(await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'check_name').map((c) => c.args.value)), ['a/b', 'design']);
    },
  },
  {
    name: 'project-claude-md',
    answers: (o) => {
      const a = workAnswers(o);
      const [beta, ...rest] = a.get_snapshot.projects;
      const notice = { claude_md_unlinked: '.claude/CLAUDE.md', claude_md_shadows: [`~/CLAUDE.md says ${hostile}.`] };
      return {
        ...a,
        get_snapshot: { ...a.get_snapshot, projects: [{ ...beta, ...notice }, ...rest] },
        'plugin:dialog|message': words[o.lang].cancel,
        add_agents_md_line: { reject: 'CLAUDE.md has changes of yours; nothing was written.' },
      };
    },
    async check(page, { lang, shot }) {
      const w = words[lang];
      await openProject(page, 'beta');
      assert.equal((await page.textContent('#claude-md-beta')).trim(), w.keepsRules('.claude/CLAUDE.md'));
      const button = `.problems button:has-text("${w.addLine}")`;
      assert.equal(await page.getAttribute(button, 'aria-describedby'), 'claude-md-beta');
      const notices = await page.$$eval('.problems .notice', (els) => els.map((e) => e.textContent.trim()));
      assert.ok(notices.includes(`~/CLAUDE.md says ${hostile}.`));
      const added = () => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'add_agents_md_line').map((c) => c.args));
      const fullFetches = () => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'get_snapshot' && c.args.includeGithub).length);
      // Declined: nothing is written.
      await page.click(button);
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'plugin:dialog|message'));
      const asked = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'plugin:dialog|message').args);
      assert.match(asked.message, /@\.\.\/AGENTS\.md.*\.claude\/CLAUDE\.md.*beta/);
      assert.deepEqual(asked.buttons.OkCancelCustom, [w.addLine, w.cancel]);
      assert.deepEqual(await added(), []);
      // Refused: the app's reason as an error, until OK.
      await page.evaluate((label) => (window.__fake.answers['plugin:dialog|message'] = label), w.addLine);
      await page.click(button);
      await page.waitForSelector('.problems .notice [role=alert]');
      assert.equal((await page.textContent('.problems .notice [role=alert]')).trim(), 'CLAUDE.md has changes of yours; nothing was written.');
      await shot('refused');
      await page.click('.problems .notice:has([role=alert]) button');
      await page.waitForSelector('.problems .notice [role=alert]', { state: 'detached' });
      // Written: the app's answer, and the project is read again.
      const before = await fullFetches();
      await page.evaluate(() => (window.__fake.answers.add_agents_md_line = 'Added @../AGENTS.md to .claude/CLAUDE.md.'));
      await page.click(button);
      await page.waitForSelector('.problems .notice [role=status]');
      assert.equal((await page.textContent('.problems .notice [role=status]')).trim(), 'Added @../AGENTS.md to .claude/CLAUDE.md.');
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'get_snapshot' && c.args.includeGithub).length > n, before);
      assert.deepEqual(await added(), [{ repo: 'beta' }, { repo: 'beta' }]);
      assert.ok(await noMarkup(page));
      // A project name the app cannot use keeps the notice but offers no line to add.
      await page.evaluate(() => {
        const s = structuredClone(window.__fake.answers.get_snapshot);
        s.projects[0].name_valid = false;
        window.__fake.answers.get_snapshot = s;
      });
      await page.waitForSelector(button, { state: 'detached' });
      assert.equal((await page.textContent('#claude-md-beta')).trim(), w.keepsRules('.claude/CLAUDE.md'));
    },
  },
  {
    name: 'main-select-task',
    viewport: { width: 1100, height: 720 },
    answers: (o) =>
      workAnswers(o, {
        get_task: { by: 'id', answers: { p1: progressTask }, otherwise: waitingTask },
      }),
    async check(page) {
      await openProject(page, 'alpha');
      await page.click('.tasks .row[data-task-row="w1"]');
      await page.waitForSelector('[data-focus-task]');
      // The app asks for a task while the window is in the background; the window then comes
      // to the front.
      const selectTask = async (focused) => {
        await page.evaluate((f) => {
          document.hasFocus = () => f;
          window.__fake.emit('quillmere://select-task', { project: 'beta', id: 'p1' });
        }, focused);
        await page.evaluate(() => {
          delete document.hasFocus;
          window.dispatchEvent(new Event('focus'));
        });
      };
      const unchanged = async () => {
        assert.equal((await page.textContent('h1.title')).trim(), 'alpha');
        assert.equal((await page.textContent('[data-focus-task]')).trim(), hostile);
      };
      await selectTask(true);
      await unchanged();
      await page.fill('#answer-w1', 'Half an answer');
      await selectTask(false);
      await unchanged();
      assert.equal(await page.inputValue('#answer-w1'), 'Half an answer');
      await page.fill('#answer-w1', '');
      await page.click('#tab-team');
      await selectTask(false);
      await page.waitForFunction(() => document.querySelector('h1.title')?.textContent.trim() === 'beta');
      assert.equal(await page.getAttribute('#tab-tasks', 'aria-selected'), 'true');
      await page.waitForFunction(() => document.querySelector('[data-focus-task]')?.textContent.trim() === 'Wire the payment form');
      assert.equal(await page.getAttribute('.tasks .row[data-task-row="p1"]', 'aria-current'), 'true');
      const asked = await page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'get_task').map((c) => c.args));
      assert.deepEqual(asked.at(-1), { repo: 'beta', id: 'p1' });
      assert.equal(asked.some((c) => c.repo === 'alpha' && c.id === 'p1'), false);
    },
  },
  {
    name: 'main-counts-follow',
    answers: (o) => workAnswers(o, { get_task_counts: { hold: true } }),
    async check(page) {
      // The number on a project's row, or null without one.
      const marker = (name) =>
        page.evaluate((n) => {
          const row = [...document.querySelectorAll('nav button.project')].find((b) => b.querySelector('.name').textContent === n);
          return row?.querySelector('.marker')?.textContent.trim() ?? null;
        }, name);
      const shows = (name, text) =>
        page.waitForFunction(
          ([n, t]) =>
            [...document.querySelectorAll('nav button.project')]
              .find((b) => b.querySelector('.name').textContent === n)
              ?.querySelector('.marker')
              ?.textContent.trim() === t,
          [name, text],
        );
      const needs = async () => (await page.textContent('.sidebar .needs')).trim().match(/^\d+/)[0];
      await openProject(page, 'beta');
      // beta: 1 task waiting on its board, 2 members asking, 1 stuck.
      await shows('beta', '4');
      assert.equal(await marker('alpha'), null);
      // Counts from the app's task poll arrive before the slow first load answers with older ones.
      await page.evaluate(() => window.__fake.emit('quillmere://task-counts', { alpha: 2 }));
      await shows('alpha', '2');
      await page.evaluate(() => window.__fake.release('get_task_counts', { alpha: 1 }));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await marker('alpha'), '2');
      assert.equal(await needs(), '6');
      // A new snapshot: nobody asks or is stuck any more.
      const calm = await page.evaluate(() => {
        const s = structuredClone(window.__fake.answers.get_snapshot);
        s.projects[0] = { ...s.projects[0], agents: s.projects[0].agents.slice(0, 1), needs_you: 0, stuck: 0, running: 1 };
        window.__fake.answers.get_snapshot = s;
        return s;
      });
      await shows('beta', '1');
      assert.equal(await needs(), '3');
      // A snapshot that takes long: polls meanwhile wait for it, and the answer of the poll after
      // it (one member asking again) stays.
      await page.evaluate(() => (window.__fake.answers.get_snapshot = { hold: true }));
      await page.waitForFunction(() => window.__fake.held.some((h) => h.cmd === 'get_snapshot'));
      const asking = structuredClone(calm);
      asking.projects[0] = { ...asking.projects[0], needs_you: 1, agents: [{ ...asking.projects[0].agents[0], status: 'needs_you' }] };
      await page.evaluate((s) => (window.__fake.answers.get_snapshot = s), asking);
      const count = () => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === 'get_snapshot').length);
      const held = await count();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 2500)));
      assert.equal(await count(), held, 'no poll overtakes the one in flight');
      await page.evaluate(() => {
        const old = structuredClone(window.__fake.answers.get_snapshot);
        old.projects[0] = { ...old.projects[0], needs_you: 0, agents: [{ ...old.projects[0].agents[0], status: 'working' }] };
        window.__fake.release('get_snapshot', old);
      });
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'get_snapshot').length >= n + 2, held);
      await shows('beta', '2');
      assert.equal(await needs(), '4');
    },
  },
  {
    name: 'team-member-panel',
    answers: (o) =>
      workAnswers(o, {
        terminal_attach: 3,
        terminal_resize: null,
        terminal_write: null,
        terminal_detach: null,
        open_in_terminal: { reject: 'No terminal program was found.' },
      }),
    async check(page, { shot }) {
      await openProject(page, 'alpha');
      await page.waitForSelector('.tasks .row');
      // A notification's click: the member's terminal in its project's Team tab.
      await page.evaluate(() =>
        window.__fake.emit('quillmere://select-agent', { project: 'beta', worktree: '/p/beta/.worktrees/beta-developer-one' }),
      );
      await page.waitForSelector('.agent-panel .xterm');
      assert.equal((await page.textContent('h1.title')).trim(), 'beta');
      assert.equal(await page.getAttribute('#tab-team', 'aria-selected'), 'true');
      await page.waitForSelector('.agent-head .task button.link');
      assert.equal((await page.textContent('.agent-head .task button.link')).trim(), 'Wire the payment form');
      const head = await page.evaluate(() => document.querySelector('.agent-head').getBoundingClientRect().height);
      assert.ok(head <= 40, `the member's bar is ${head} px high`);
      await page.click('.agent-head .open-terminal');
      await page.waitForSelector('.agent-panel > .error[role=alert]');
      assert.equal((await page.textContent('.agent-panel > .error')).trim(), 'No terminal program was found.');
      const attach = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'terminal_attach').args);
      assert.deepEqual([attach.repo, attach.windowLabel], ['beta', 'developer-one']);
      const opened = await page.evaluate(() => window.__fake.calls.find((c) => c.cmd === 'open_in_terminal').args);
      assert.deepEqual(opened, { repo: 'beta', windowLabel: 'developer-one' });
      await shot('panel');
      await page.click('.agent-head .back');
      await page.waitForSelector('.team-tab .member');
    },
  },
  {
    // A project with member worktrees but no task and nobody running is still on its first steps.
    name: 'checklist-first-steps',
    answers: (o) => {
      const a = workAnswers(o);
      const roles = [
        { role_key: 'developer', role: 'Developer' },
        { role_key: 'reviewer', role: 'Reviewer' },
      ];
      const idle = (suffix) => agent(suffix, 'inactive', null);
      const fresh = { name: 'delta', name_valid: true, running: 0, stuck: 0, needs_you: 0, agents: [idle('one')], all_roles: roles };
      return {
        ...a,
        get_snapshot: { ...a.get_snapshot, projects: [...a.get_snapshot.projects, fresh] },
        get_tasks: { by: 'repo', answers: { delta: { repo: 'delta', waiting: 0, concerns: [], groups: [] } }, otherwise: board() },
        new_task: { success: true, written: true, message: 'Written.' },
        start_agent: { success: true, message: 'started' },
      };
    },
    async check(page, { lang, shot }) {
      const t = { en: { task: 'Create the task', start: 'Start the team' }, de: { task: 'Aufgabe anlegen', start: 'Team starten' } }[lang];
      await openProject(page, 'delta');
      await page.waitForSelector('section.checklist #first-task');
      assert.equal(await page.$$eval('section.checklist .step.done', (els) => els.length), 2);
      await page.fill('#first-task', 'Add a page with our opening hours.');
      // Once written, the board holds the task: the last step asks to start the team.
      await page.evaluate(() => {
        window.__fake.answers.get_tasks.answers.delta = {
          repo: 'delta', waiting: 0, concerns: [],
          groups: [{ key: 'not_started', title: 'Not started', hidden: 0, tasks: [{ id: 't1', title: 'Add a page', word: 'not started', who: null, blocked: false }] }],
        };
      });
      await page.click(`section.checklist button.primary:has-text("${t.task}")`);
      await page.waitForSelector(`section.checklist .step.active button.primary:has-text("${t.start}")`);
      await shot('start');
      await page.click(`section.checklist button.primary:has-text("${t.start}")`);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'start_agent').length === 2);
      // Once started, the snapshot shows a member running and the project takes over.
      await page.evaluate(() => {
        const s = structuredClone(window.__fake.answers.get_snapshot);
        const delta = s.projects.find((p) => p.name === 'delta');
        delta.running = 1;
        delta.agents[0].status = 'working';
        window.__fake.answers.get_snapshot = s;
      });
      await page.waitForSelector('#tab-tasks');
      assert.equal((await page.textContent('h1.title')).trim(), 'delta');
      const starts = await callsOf(page, 'start_agent');
      assert.deepEqual(starts.map((c) => c.role), ['developer', 'reviewer']);
      // Over for good: a team stopped later does not bring them back.
      assert.ok((await page.evaluate(() => JSON.parse(localStorage.getItem('quillmere-app:first-steps-finished')))).includes('delta'));
    },
  },
  {
    // A restart waits for the hand-over, says so, and can go on without it.
    name: 'team-restart-wait',
    viewport: { width: 900, height: 900 },
    answers: (o) =>
      workAnswers(o, {
        'plugin:dialog|message': { en: 'Restart', de: 'Neu starten' }[o.lang],
        restart_agent: { by: 'fresh', answers: { false: { hold: true }, true: { success: true, message: 'restarted' } } },
      }),
    async check(page, { lang, shot }) {
      const skip = { en: 'Restart without notes', de: 'Ohne Notizen neu starten' }[lang];
      await openProject(page, 'beta');
      await page.click('#tab-team');
      const row = '.team-tab .member:nth-child(1)';
      await page.click(`${row} .actions button:has-text("${{ en: 'Restart', de: 'Neu starten' }[lang]}")`);
      await page.waitForSelector(`${row} .waiting`);
      assert.match(await page.textContent(`${row} .waiting`), { en: /hand over.*up to a minute/, de: /übergibt.*höchstens eine Minute/ }[lang]);
      const asked = await callsOf(page, 'plugin:dialog|message');
      assert.equal(asked[0].destructive, true);
      await shot('waiting');
      await page.click(`${row} .waiting button:has-text("${skip}")`);
      await page.waitForSelector(`${row} .waiting`, { state: 'detached' });
      assert.deepEqual((await callsOf(page, 'restart_agent')).map((c) => c.fresh), [false, true]);
      // The hand-over that never came no longer counts: no second question, no error.
      await page.evaluate(() => window.__fake.release('restart_agent', { success: false, message: 'no handover', fresh_offered: true }));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      assert.equal((await callsOf(page, 'plugin:dialog|message')).length, 1);
      assert.equal(await page.$(`${row} .error`), null);
      // The actions row starts where the text above it starts.
      const lefts = await page.$eval(row, (el) => [el.querySelector('.what').getBoundingClientRect().left, el.querySelector('.actions button').getBoundingClientRect().left]);
      assert.equal(lefts[0], lefts[1]);
    },
  },
  {
    // The lines the app wrote on the set-up result follow a change of language.
    name: 'wizard-result-language',
    viewport: { width: 1000, height: 800 },
    answers: (o) => {
      const words = (lang) => ({
        kind: 'done', stopped_at: null, message: null, steps: [],
        results: [lang === 'en' ? 'AGENTS.md written and committed' : 'AGENTS.md geschrieben und committet'],
        checklist: [{ text: lang === 'en' ? 'Set the reviewer login' : 'Trage das Login des Reviewers ein', details: [] }],
      });
      return workAnswers(o, {
        setup_propose: proposal,
        setup_localise: [proposal, null],
        setup_run: { ...words(o.lang), languages: { en: words('en'), de: words('de') } },
      });
    },
    async check(page, { lang }) {
      await openProject(page, 'gamma');
      await page.click('section.checklist .link');
      await page.waitForSelector('.setup-wizard .progress');
      await page.check('input[name=boundary] >> nth=1');
      for (let i = 0; i < 8 && !(await page.$('.setup-wizard .summary')); i++) {
        await page.click('.setup-wizard .buttons .primary:not([disabled])');
      }
      await page.waitForSelector('.setup-wizard .summary');
      await page.click('.setup-wizard .buttons .primary:not([disabled])');
      await page.waitForSelector('.setup-wizard .results');
      const lines = () => page.$$eval('.setup-wizard .results li, .setup-wizard h4 + ul li', (els) => els.map((e) => e.textContent.trim()));
      const first = await lines();
      assert.ok(first[0].startsWith(lang === 'en' ? 'AGENTS.md written' : 'AGENTS.md geschrieben'), first.join(' | '));
      const other = lang === 'en' ? 'de' : 'en';
      await page.evaluate((l) => window.__fake.emit('quillmere://language', l), other);
      await page.waitForFunction((l) => document.documentElement.lang === l, other);
      const after = await lines();
      assert.deepEqual(after, other === 'en' ? ['AGENTS.md written and committed', 'Set the reviewer login'] : ['AGENTS.md geschrieben und committet', 'Trage das Login des Reviewers ein']);
    },
  },
];
